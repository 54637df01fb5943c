#include "quillset/keyring/secret_service_store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "prompt_scope_state.h"
#include "quillset/base/cancellation.h"
#include "quillset/base/text.h"
#include "store_id.h"

namespace quillset::keyring {

namespace detail {

// Owns one reference of a GObject (or another type with an unref function).
template <class T, void (*Unref)(gpointer)>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : m_ptr(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~Ref() {
    if (m_ptr != nullptr) {
      Unref(m_ptr);
    }
  }
  T* get() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

 private:
  T* m_ptr = nullptr;
};

template <class T>
using GRef = Ref<T, g_object_unref>;

void free_error(gpointer error) { g_error_free(static_cast<GError*>(error)); }
void unref_main_context(gpointer context) { g_main_context_unref(static_cast<GMainContext*>(context)); }
void unref_hash_table(gpointer table) { g_hash_table_unref(static_cast<GHashTable*>(table)); }

using ErrorRef = Ref<GError, free_error>;
using ContextRef = Ref<GMainContext, unref_main_context>;
using HashTableRef = Ref<GHashTable, unref_hash_table>;
using ValueRef = Ref<SecretValue, secret_value_unref>;

// One asynchronous GLib call run to its end on `context`, with a time limit:
// when the limit passes, the call is cancelled and finishes with
// G_IO_ERROR_CANCELLED, which `timed_out()` then explains. Running our own
// context (instead of the blocking *_sync wrappers) is what makes the limit
// hold for every call, including the bus connection and a service that
// never answers.
// The call also ends, the same way, when the work it runs for is cancelled.
class BoundedCall {
 public:
  BoundedCall(GMainContext* context, std::chrono::milliseconds limit)
      : m_context(context), m_cancellable(g_cancellable_new()) {
    g_main_context_push_thread_default(m_context);
    m_timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(m_timer, &BoundedCall::on_timeout, this, nullptr);
    g_source_attach(m_timer, m_context);
    m_on_cancel.emplace(current_cancellation(), Stop{this});
  }
  ~BoundedCall() {
    m_on_cancel.reset();
    g_source_destroy(m_timer);
    g_source_unref(m_timer);
    if (m_result != nullptr) {
      g_object_unref(m_result);
    }
    g_object_unref(m_cancellable);
    g_main_context_pop_thread_default(m_context);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return m_cancellable; }
  static void on_ready(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedCall*>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
  }
  // Runs the context until the call has finished; returns its result.
  GAsyncResult* wait() {
    while (m_result == nullptr) {
      g_main_context_iteration(m_context, TRUE);
    }
    return m_result;
  }
  bool timed_out() const { return m_timed_out; }
  bool stopped() const { return m_stopped.load(std::memory_order_acquire); }

 private:
  // GCancellable may be cancelled from any thread; the call then finishes
  // on ours.
  struct Stop {
    BoundedCall* call;
    void operator()() const {
      call->m_stopped.store(true, std::memory_order_release);
      g_cancellable_cancel(call->m_cancellable);
    }
  };

  static gboolean on_timeout(gpointer self) {
    auto* call = static_cast<BoundedCall*>(self);
    call->m_timed_out = true;
    g_cancellable_cancel(call->m_cancellable);
    return G_SOURCE_REMOVE;
  }

  GMainContext* m_context;
  GCancellable* m_cancellable;
  GSource* m_timer = nullptr;
  GAsyncResult* m_result = nullptr;
  bool m_timed_out = false;
  std::atomic<bool> m_stopped{false};
  std::optional<std::stop_callback<Stop>> m_on_cancel;
};

void unref_variant(gpointer variant) { g_variant_unref(static_cast<GVariant*>(variant)); }
using VariantRef = Ref<GVariant, unref_variant>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kNoPrompt = "/";

constexpr std::string_view kPromptDismissed = "the keyring prompt was dismissed";
// How long a cancelled call waits for the Secret Service to have taken its
// prompt back, so that the dismissal is handled before the program ends.
constexpr std::chrono::milliseconds kDismissLimit{1'000};
constexpr std::string_view kNotUnlocked = "the keyring is locked and was not unlocked";
constexpr std::string_view kNoDefaultKeyring = "the Secret Service has no default keyring";

const SecretSchema* credential_schema() {
  // Built once and kept for the process: libsecret holds on to schemas.
  static const SecretSchema* schema =
      secret_schema_new("com.quillset.desktop.Credential", SECRET_SCHEMA_NONE, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

std::string remote_message(const GError* error) {
  std::string message = error->message != nullptr ? error->message : "";
  // D-Bus errors arrive as "GDBus.Error:org.x.Name: text"; people need the text.
  constexpr std::string_view kRemotePrefix = "GDBus.Error:";
  if (message.starts_with(kRemotePrefix)) {
    const auto colon = message.find(": ", kRemotePrefix.size());
    if (colon != std::string::npos) {
      message.erase(0, colon + 2);
    }
  }
  return message;
}

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    return fmt::format("{} s", limit.count() / 1000);
  }
  return fmt::format("{} ms", limit.count());
}

// Sorts a failed call into the error kinds: the store not answering, not on
// the bus, or locked is NoStorageAccess; any other failure is `otherwise`.
Error call_error(const BoundedCall& call, const GError* error, std::string_view doing,
                 std::chrono::milliseconds limit, ErrorKind otherwise) {
  if (call.timed_out() && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return Error(ErrorKind::NoStorageAccess, fmt::format("{}: no answer within {} ms", doing, limit.count()));
  }
  const bool unreachable = error->domain == G_DBUS_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                           g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  return Error(unreachable ? ErrorKind::NoStorageAccess : otherwise,
               fmt::format("{}: {}", doing, remote_message(error)));
}

// Whether a failed attempt may have met a service that went away since the
// store opened its session (the keyring daemon restarted, or stopped and is
// started again on demand). Only a failed exchange can mean that; a time-out,
// a missing entry or a refused prompt never does.
enum class Stale : std::uint8_t {
  No,
  Maybe,    // confirm by asking the bus who serves the Secret Service now
  Certain,  // the service said our session does not exist
};

Stale stale_after(const BoundedCall& call, const GError* error) {
  if (call.timed_out() || call.stopped()) {
    return Stale::No;
  }
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool no_session = remote != nullptr && std::string_view(remote) == "org.freedesktop.Secret.Error.NoSession";
  g_free(remote);
  return no_session ? Stale::Certain : Stale::Maybe;
}

struct Connection {
  Connection() : context(g_main_context_new()) {}
  ~Connection() { replace_service(GRef<SecretService>()); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  GDBusConnection* bus() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())); }

  void replace_service(GRef<SecretService> next) {
    // The proxy's signal subscriptions release their data through callbacks
    // queued on our context; run them before the proxy's context could go.
    g_main_context_push_thread_default(context.get());
    {
      GRef<SecretService> previous = std::move(service);  // released here, with our context pushed
      service = std::move(next);
    }
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
    owner.clear();
    gnome_keyring.reset();
    if (service) {
      gchar* name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get()));
      owner = name != nullptr ? name : "";
      g_free(name);
    }
  }

  std::mutex lock;  // one exchange at a time: the context is iterated by one thread
  ContextRef context;
  GRef<SecretService> service;
  std::string owner;  // the bus name that holds our session
  // Whether `owner` is GNOME Keyring's daemon; found out at the first prompt.
  std::optional<bool> gnome_keyring;
  SecretServiceOptions options;
};

Result<GRef<SecretService>, Error> open_service(Connection& connection, std::string_view doing) {
  const auto limit = connection.options.call_timeout;
  BoundedCall call(connection.context.get(), limit);
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable(),
                      &BoundedCall::on_ready, &call);
  GError* raw_error = nullptr;
  GRef<SecretService> service(secret_service_open_finish(call.wait(), &raw_error));
  ErrorRef error(raw_error);
  if (error) {
    return Unexpected(call_error(call, error.get(), doing, limit, ErrorKind::NoStorageAccess));
  }
  return service;
}

// Whether the Secret Service on the bus is no longer the one that holds our
// session.
bool service_changed(Connection& connection) {
  BoundedCall call(connection.context.get(), connection.options.call_timeout);
  g_dbus_connection_call(connection.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, call.cancellable(), &BoundedCall::on_ready, &call);
  GError* raw_error = nullptr;
  VariantRef reply(g_dbus_connection_call_finish(connection.bus(), call.wait(), &raw_error));
  ErrorRef error(raw_error);
  if (error) {
    // No owner: the service is gone and may be started again on demand.
    return !call.timed_out();
  }
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return connection.owner != owner;
}

// Runs `attempt` (a callable taking Stale& and returning a Result); when it
// failed because the service went away, opens a new session once and runs it
// again.
template <class Attempt>
auto with_recovery(Connection& connection, Attempt&& attempt) -> decltype(attempt(std::declval<Stale&>())) {
  Stale stale = Stale::No;
  auto first = attempt(stale);
  if (first || stale == Stale::No || (stale == Stale::Maybe && !service_changed(connection))) {
    return first;
  }
  auto reopened = open_service(connection, "reopening the Secret Service");
  if (!reopened) {
    return Unexpected(std::move(reopened).error());
  }
  connection.replace_service(std::move(reopened).value());
  Stale again = Stale::No;
  return attempt(again);
}

// One method call on the Secret Service (or one of its objects), bounded.
Result<VariantRef, Error> call_secrets(Connection& connection, const char* path, const char* interface,
                                       const char* method, GVariant* parameters, const GVariantType* reply_type,
                                       std::string_view doing, Stale& stale) {
  const auto limit = connection.options.call_timeout;
  BoundedCall call(connection.context.get(), limit);
  g_dbus_connection_call(connection.bus(), kSecretsName, path, interface, method, parameters, reply_type,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, call.cancellable(), &BoundedCall::on_ready,
                         &call);
  GError* raw_error = nullptr;
  VariantRef reply(g_dbus_connection_call_finish(connection.bus(), call.wait(), &raw_error));
  ErrorRef error(raw_error);
  if (error) {
    stale = stale_after(call, error.get());
    return Unexpected(call_error(call, error.get(), doing, limit, ErrorKind::PlatformFailure));
  }
  return reply;
}

// Whether the Secret Service is GNOME Keyring's daemon, told by the name of
// the process that owns its bus name. GNOME Keyring 42 (Debian 12's) aborts
// when asked to dismiss an unlock prompt that is on the screen: its
// dismissal hands the prompt queue's head, the very prompt being dismissed,
// back to its own unlock step, whose assertion that nothing is in progress
// then fails, and every client loses the daemon and its unlocked keyrings.
// A service that cannot be told apart is taken for it.
bool is_gnome_keyring(Connection& connection) {
  if (connection.gnome_keyring) return *connection.gnome_keyring;
  BoundedCall call(connection.context.get(), connection.options.call_timeout);
  g_dbus_connection_call(connection.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", connection.owner.c_str()),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, call.cancellable(),
                         &BoundedCall::on_ready, &call);
  GError* raw_error = nullptr;
  VariantRef reply(g_dbus_connection_call_finish(connection.bus(), call.wait(), &raw_error));
  ErrorRef error(raw_error);
  bool gnome = true;
  if (!error) {
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    gchar* comm = nullptr;
    if (g_file_get_contents(fmt::format("/proc/{}/comm", pid).c_str(), &comm, nullptr, nullptr)) {
      // The kernel keeps 15 bytes of the name: "gnome-keyring-daemon" is "gnome-keyring-d".
      gnome = std::string_view(comm).starts_with("gnome-keyring-d");
      g_free(comm);
    }
  }
  // A cancelled look-up says nothing about the service; ask again next time.
  if (!call.stopped()) connection.gnome_keyring = gnome;
  return gnome;
}

enum class PromptKind { Unlock, CreateCollection };

// Waits on our context for the Secret Service's answer to one prompt: the
// Completed signal, the service leaving the bus, or the prompt limit.
class PromptWait {
 public:
  // `dismissable`: whether the prompt may be dismissed when it is given up.
  PromptWait(Connection& connection, const char* prompt_path, bool dismissable)
      : m_connection(connection), m_dismissable(dismissable) {
    GMainContext* context = connection.context.get();
    g_main_context_push_thread_default(context);
    // Subscribed by the well-known name: a service that restarted since our
    // session was opened answers from a new unique name.
    m_signal = g_dbus_connection_signal_subscribe(connection.bus(), kSecretsName, kPromptInterface, "Completed",
                                                  prompt_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &PromptWait::on_completed, this, nullptr);
    m_watch = g_bus_watch_name_on_connection(connection.bus(), kSecretsName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                             &PromptWait::on_vanished, this, nullptr);
    m_timer = g_timeout_source_new(static_cast<guint>(connection.options.prompt_timeout.count()));
    g_source_set_callback(m_timer, &PromptWait::on_timeout, this, nullptr);
    g_source_attach(m_timer, context);
    m_on_cancel.emplace(current_cancellation(), Withdraw{this, prompt_path});
  }
  ~PromptWait() {
    m_on_cancel.reset();
    g_source_destroy(m_timer);
    g_source_unref(m_timer);
    g_dbus_connection_signal_unsubscribe(m_connection.bus(), m_signal);
    g_bus_unwatch_name(m_watch);
    if (m_result != nullptr) {
      g_variant_unref(m_result);
    }
    g_main_context_pop_thread_default(m_connection.context.get());
  }
  PromptWait(const PromptWait&) = delete;
  PromptWait& operator=(const PromptWait&) = delete;

  // The prompt's result when the user went through with it.
  Result<VariantRef, Error> wait(const char* prompt_path) {
    while (!m_completed && !m_vanished && !m_timed_out && !m_withdrawn.load(std::memory_order_acquire)) {
      g_main_context_iteration(m_connection.context.get(), TRUE);
    }
    // Once withdrawn, a completion is most likely our own dismissal; nobody
    // waits for the call's result any more either way.
    if (m_withdrawn.load(std::memory_order_acquire)) {
      return Unexpected(Error(ErrorKind::NoStorageAccess, "the call was cancelled during the keyring prompt"));
    }
    if (m_completed) {
      if (m_dismissed) {
        return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kPromptDismissed)));
      }
      return VariantRef(std::exchange(m_result, nullptr));
    }
    if (m_vanished) {
      return Unexpected(Error(ErrorKind::NoStorageAccess, "the keyring service went away during its prompt"));
    }
    // Take the prompt off the screen, where that is safe; what it answers
    // no longer matters.
    if (m_dismissable) {
      Stale ignored = Stale::No;
      (void)call_secrets(m_connection, prompt_path, kPromptInterface, "Dismiss", nullptr, nullptr,
                         "dismissing the keyring prompt", ignored);
    }
    return Unexpected(Error(ErrorKind::NoStorageAccess,
                            fmt::format("the keyring prompt got no answer within {}",
                                        describe_limit(m_connection.options.prompt_timeout))));
  }

 private:
  // The work waiting on the prompt was cancelled (the program quits): the
  // prompt is taken off the screen from the cancelling thread (where that
  // is safe), and the service has handled that before this returns, since
  // the process may end right after and a prompt whose program is gone
  // stays open. The wait itself is woken to end on its own thread.
  struct Withdraw {
    PromptWait* wait;
    std::string prompt_path;
    void operator()() const {
      // Set first: the Completed signal our dismissal brings may be handled
      // on the waiting thread before this returns.
      wait->m_withdrawn.store(true, std::memory_order_release);
      if (wait->m_dismissable) {
        GDBusConnection* bus = wait->m_connection.bus();
        GVariant* reply = g_dbus_connection_call_sync(bus, kSecretsName, prompt_path.c_str(), kPromptInterface,
                                                      "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      static_cast<gint>(kDismissLimit.count()), nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
      }
      g_main_context_wakeup(wait->m_connection.context.get());
    }
  };

  static void on_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self) {
    auto* wait = static_cast<PromptWait*>(self);
    if (wait->m_completed) {
      return;
    }
    wait->m_completed = true;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
      wait->m_dismissed = true;
      return;
    }
    gboolean dismissed = FALSE;
    g_variant_get(parameters, "(bv)", &dismissed, &wait->m_result);
    wait->m_dismissed = dismissed != FALSE;
  }
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<PromptWait*>(self)->m_vanished = true;
  }
  static gboolean on_timeout(gpointer self) {
    static_cast<PromptWait*>(self)->m_timed_out = true;
    return G_SOURCE_REMOVE;
  }

  Connection& m_connection;
  const bool m_dismissable;
  guint m_signal = 0;
  guint m_watch = 0;
  GSource* m_timer = nullptr;
  bool m_completed = false;
  bool m_dismissed = false;
  bool m_vanished = false;
  bool m_timed_out = false;
  std::atomic<bool> m_withdrawn{false};
  GVariant* m_result = nullptr;
  std::optional<std::stop_callback<Withdraw>> m_on_cancel;
};

// Shows the prompt at `prompt_path` and waits for the user. A prompt the
// user dismissed or left unanswered is remembered in the thread's PromptScope.
Result<VariantRef, Error> run_prompt(Connection& connection, const char* prompt_path, PromptKind kind,
                                     Stale& stale) {
  PromptWait prompt(connection, prompt_path, kind != PromptKind::Unlock || !is_gnome_keyring(connection));
  // No parent window: this store does not know the program's windows.
  auto shown = call_secrets(connection, prompt_path, kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr,
                            "showing the keyring prompt", stale);
  if (!shown) {
    // Not remembered: the user was never asked, and a service that restarted
    // meanwhile deserves its own prompt.
    return Unexpected(std::move(shown).error());
  }
  auto answered = prompt.wait(prompt_path);
  if (!answered) {
    detail::remember_refused_prompt(answered.error());
  }
  return answered;
}

// Asks the Secret Service to unlock the objects, prompting the user when it
// needs to. The caller checks what is unlocked afterwards.
Result<void, Error> unlock(Connection& connection, const std::vector<std::string>& paths, Stale& stale) {
  if (detail::refused_prompt()) {
    return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kNotUnlocked)));
  }
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  for (const auto& path : paths) {
    g_variant_builder_add(&objects, "o", path.c_str());
  }
  auto reply = call_secrets(connection, kServicePath, kServiceInterface, "Unlock", g_variant_new("(ao)", &objects),
                            G_VARIANT_TYPE("(aoo)"), "unlocking the keyring", stale);
  if (!reply) {
    return Unexpected(std::move(reply).error());
  }
  const gchar* prompt_path = nullptr;
  g_variant_get(reply->get(), "(@ao&o)", nullptr, &prompt_path);
  if (std::string_view(prompt_path) == kNoPrompt) {
    return {};
  }
  auto prompted = run_prompt(connection, prompt_path, PromptKind::Unlock, stale);
  if (!prompted) {
    return Unexpected(std::move(prompted).error());
  }
  return {};
}

// Asks the Secret Service to create the default collection, prompting the
// user (for the new keyring's password) when it needs to.
Result<void, Error> create_default_collection(Connection& connection, Stale& stale) {
  if (detail::refused_prompt()) {
    return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kNoDefaultKeyring)));
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string("Default keyring"));
  auto reply = call_secrets(connection, kServicePath, kServiceInterface, "CreateCollection",
                            g_variant_new("(a{sv}s)", &properties, "default"), G_VARIANT_TYPE("(oo)"),
                            "creating the default keyring", stale);
  if (!reply) {
    return Unexpected(std::move(reply).error());
  }
  const gchar* collection_path = nullptr;
  const gchar* prompt_path = nullptr;
  g_variant_get(reply->get(), "(&o&o)", &collection_path, &prompt_path);
  if (std::string_view(collection_path) != kNoPrompt || std::string_view(prompt_path) == kNoPrompt) {
    return {};
  }
  auto prompted = run_prompt(connection, prompt_path, PromptKind::CreateCollection, stale);
  if (!prompted) {
    return Unexpected(std::move(prompted).error());
  }
  return {};
}

using Items = std::vector<GRef<SecretItem>>;

std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

class SecretServiceCredential final : public Credential {
 public:
  SecretServiceCredential(std::shared_ptr<Connection> connection, std::string service, std::string account)
      : m_connection(std::move(connection)), m_service(std::move(service)), m_account(std::move(account)) {}

  Result<std::string, Error> get_password() override {
    std::lock_guard guard(m_connection->lock);
    return with_recovery(*m_connection, [this](Stale& stale) -> Result<std::string, Error> {
      // The first match only, as every client of this address reads it.
      auto found = search(SECRET_SEARCH_LOAD_SECRETS, stale);
      if (found && !found->empty() && secret_item_get_locked(found->front().get())) {
        if (auto unlocked = unlock(*m_connection, {object_path(found->front().get())}, stale); !unlocked) {
          return Unexpected(std::move(unlocked).error());
        }
        found = search(SECRET_SEARCH_LOAD_SECRETS, stale);
      }
      if (!found) {
        return Unexpected(std::move(found).error());
      }
      if (found->empty()) {
        return Unexpected(Error(ErrorKind::NoEntry));
      }
      return read_item(found->front().get(), stale);
    });
  }

  Result<void, Error> set_password(std::string_view password) override {
    if (!text::is_valid_utf8(password)) {
      return Unexpected(Error(ErrorKind::BadEncoding));
    }
    std::lock_guard guard(m_connection->lock);
    const std::string label = fmt::format("{} {} ({})", m_connection->options.application_name, m_account, m_service);
    ValueRef value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    return with_recovery(*m_connection, [&](Stale& stale) -> Result<void, Error> {
      auto collection = usable_default_collection(stale);
      if (!collection) {
        return Unexpected(std::move(collection).error());
      }
      const auto limit = m_connection->options.call_timeout;
      auto attributes = attributes_table();
      BoundedCall call(m_connection->context.get(), limit);
      secret_item_create(collection->get(), credential_schema(), attributes.get(), label.c_str(), value.get(),
                         SECRET_ITEM_CREATE_REPLACE, call.cancellable(), &BoundedCall::on_ready, &call);
      GError* raw_error = nullptr;
      GRef<SecretItem> item(secret_item_create_finish(call.wait(), &raw_error));
      ErrorRef error(raw_error);
      if (error) {
        stale = stale_after(call, error.get());
        return Unexpected(call_error(call, error.get(), "writing to the keyring", limit, ErrorKind::PlatformFailure));
      }
      if (!item) {
        return Unexpected(Error(ErrorKind::PlatformFailure, "writing to the keyring: the item was not stored"));
      }
      return {};
    });
  }

  Result<void, Error> delete_credential() override {
    std::lock_guard guard(m_connection->lock);
    // Not secret_service_clear(): it skips locked items, so a locked entry
    // would look deleted while it stays in the keyring.
    return with_recovery(*m_connection, [this](Stale& stale) -> Result<void, Error> {
      auto found = search(SECRET_SEARCH_ALL, stale);
      if (found && any_locked(*found)) {
        std::vector<std::string> locked;
        for (const auto& item : *found) {
          if (secret_item_get_locked(item.get())) {
            locked.push_back(object_path(item.get()));
          }
        }
        // All of them in one request, so that the user sees one prompt.
        if (auto unlocked = unlock(*m_connection, locked, stale); !unlocked) {
          return Unexpected(std::move(unlocked).error());
        }
        found = search(SECRET_SEARCH_ALL, stale);
        if (found && any_locked(*found)) {
          return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kNotUnlocked)));
        }
      }
      if (!found) {
        return Unexpected(std::move(found).error());
      }
      if (found->empty()) {
        return Unexpected(Error(ErrorKind::NoEntry));
      }
      const auto limit = m_connection->options.call_timeout;
      for (const auto& item : *found) {
        BoundedCall call(m_connection->context.get(), limit);
        secret_item_delete(item.get(), call.cancellable(), &BoundedCall::on_ready, &call);
        GError* raw_error = nullptr;
        (void)secret_item_delete_finish(item.get(), call.wait(), &raw_error);
        ErrorRef error(raw_error);
        if (error) {
          stale = stale_after(call, error.get());
          return Unexpected(
              call_error(call, error.get(), "deleting from the keyring", limit, ErrorKind::PlatformFailure));
        }
      }
      return {};
    });
  }

 private:
  // Borrows the strings of this credential, which outlive every call.
  HashTableRef attributes_table() const {
    HashTableRef table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(m_service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(m_account.c_str()));
    return table;
  }

  // The items at this address. No SECRET_SEARCH_UNLOCK: libsecret's own
  // prompting knows no limit and no PromptScope, so locked items are
  // unlocked here.
  Result<Items, Error> search(SecretSearchFlags flags, Stale& stale) const {
    const auto limit = m_connection->options.call_timeout;
    auto attributes = attributes_table();
    BoundedCall call(m_connection->context.get(), limit);
    secret_service_search(m_connection->service.get(), credential_schema(), attributes.get(), flags,
                          call.cancellable(), &BoundedCall::on_ready, &call);
    GError* raw_error = nullptr;
    GList* found = secret_service_search_finish(m_connection->service.get(), call.wait(), &raw_error);
    ErrorRef error(raw_error);
    if (error) {
      stale = stale_after(call, error.get());
      return Unexpected(call_error(call, error.get(), "searching the keyring", limit, ErrorKind::PlatformFailure));
    }
    Items items;
    for (GList* at = found; at != nullptr; at = at->next) {
      items.emplace_back(SECRET_ITEM(at->data));  // adopts the list's reference
    }
    g_list_free(found);
    return items;
  }

  static bool any_locked(const Items& items) {
    for (const auto& item : items) {
      if (secret_item_get_locked(item.get())) {
        return true;
      }
    }
    return false;
  }

  // The default collection, unlocked; created first when there is none.
  Result<GRef<SecretCollection>, Error> usable_default_collection(Stale& stale) {
    auto collection = default_collection(stale);
    if (collection && !*collection) {
      if (auto created = create_default_collection(*m_connection, stale); !created) {
        return Unexpected(std::move(created).error());
      }
      collection = default_collection(stale);
      if (collection && !*collection) {
        return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kNoDefaultKeyring)));
      }
    }
    if (collection && secret_collection_get_locked(collection->get())) {
      if (auto unlocked = unlock(*m_connection, {object_path(collection->get())}, stale); !unlocked) {
        return Unexpected(std::move(unlocked).error());
      }
      // A new proxy, so that the Locked property is read afresh.
      collection = default_collection(stale);
      if (collection && (!*collection || secret_collection_get_locked(collection->get()))) {
        return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kNotUnlocked)));
      }
    }
    return collection;
  }

  // The default collection, or an empty reference when there is none.
  Result<GRef<SecretCollection>, Error> default_collection(Stale& stale) const {
    const auto limit = m_connection->options.call_timeout;
    BoundedCall call(m_connection->context.get(), limit);
    secret_collection_for_alias(m_connection->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                call.cancellable(), &BoundedCall::on_ready, &call);
    GError* raw_error = nullptr;
    GRef<SecretCollection> collection(secret_collection_for_alias_finish(call.wait(), &raw_error));
    ErrorRef error(raw_error);
    if (error) {
      stale = stale_after(call, error.get());
      return Unexpected(
          call_error(call, error.get(), "looking up the default keyring", limit, ErrorKind::NoStorageAccess));
    }
    return collection;
  }

  static Result<std::string, Error> read_item(SecretItem* item, Stale& stale) {
    if (secret_item_get_locked(item)) {
      return Unexpected(Error(ErrorKind::NoStorageAccess, std::string(kNotUnlocked)));
    }
    ValueRef value(secret_item_get_secret(item));
    if (!value) {
      // What a read through a session the service no longer has looks like.
      stale = Stale::Maybe;
      return Unexpected(Error(ErrorKind::PlatformFailure, "the keyring returned the item without its secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes, length);
    if (!text::is_valid_utf8(secret)) {
      return Unexpected(Error(ErrorKind::BadEncoding));
    }
    return secret;
  }

  std::shared_ptr<Connection> m_connection;
  std::string m_service;
  std::string m_account;
};

Error address_error(std::string_view what, std::string_view value) {
  if (!text::is_valid_utf8(value)) {
    return Error(ErrorKind::InvalidAddress, fmt::format("the {} name is not UTF-8 text", what));
  }
  return Error(ErrorKind::InvalidAddress, fmt::format("the {} name holds a NUL character", what));
}

bool usable_attribute(std::string_view value) {
  return text::is_valid_utf8(value) && value.find('\0') == std::string_view::npos;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::shared_ptr<Connection> connection)
      : m_id(make_store_id("Secret Service")), m_connection(std::move(connection)) {}

  const std::string& id() const override { return m_id; }

  Result<std::shared_ptr<Credential>, Error> build(std::string_view service, std::string_view account) override {
    if (!usable_attribute(service)) {
      return Unexpected(address_error("service", service));
    }
    if (!usable_attribute(account)) {
      return Unexpected(address_error("account", account));
    }
    return std::shared_ptr<Credential>(
        std::make_shared<SecretServiceCredential>(m_connection, std::string(service), std::string(account)));
  }

 private:
  std::string m_id;
  std::shared_ptr<Connection> m_connection;
};

}  // namespace detail

Result<std::shared_ptr<CredentialStore>, Error> make_secret_service_store(const SecretServiceOptions& options) {
  using namespace detail;
  auto connection = std::make_shared<Connection>();
  connection->options = options;
  const auto limit = options.call_timeout;
  GError* raw_error = nullptr;

  // The session bus first, on its own, so that "no bus" is told apart from
  // "no Secret Service on the bus".
  {
    BoundedCall call(connection->context.get(), limit);
    g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), &BoundedCall::on_ready, &call);
    GRef<GDBusConnection> bus(g_bus_get_finish(call.wait(), &raw_error));
    ErrorRef error(std::exchange(raw_error, nullptr));
    if (error) {
      return Unexpected(call_error(call, error.get(), "connecting to the D-Bus session bus", limit, ErrorKind::NoStorageAccess));
    }
  }
  // Locked or missing keyrings are no reason to fail here: the calls that
  // need one ask the user then, and only when they do.
  auto service = open_service(*connection, "opening the Secret Service");
  if (!service) {
    return Unexpected(std::move(service).error());
  }
  connection->replace_service(std::move(service).value());
  return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>(std::move(connection)));
}

}  // namespace quillset::keyring
