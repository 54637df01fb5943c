#include "quillset/keyring/secret_service_store.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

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
class BoundedCall {
 public:
  BoundedCall(GMainContext* context, std::chrono::milliseconds limit)
      : m_context(context), m_cancellable(g_cancellable_new()) {
    g_main_context_push_thread_default(m_context);
    m_timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(m_timer, &BoundedCall::on_timeout, this, nullptr);
    g_source_attach(m_timer, m_context);
  }
  ~BoundedCall() {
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

 private:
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
};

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

// Sorts a failed call into the error kinds: the store not answering, not on
// the bus, or not usable without a prompt is NoStorageAccess; any other
// failure is `otherwise`.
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

struct Connection {
  Connection() : context(g_main_context_new()) {}
  ~Connection() {
    // The proxy's signal subscriptions release their data through callbacks
    // queued on our context; run them before the context goes.
    g_main_context_push_thread_default(context.get());
    service = GRef<SecretService>();
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::mutex lock;  // one exchange at a time: the context is iterated by one thread
  ContextRef context;
  GRef<SecretService> service;
  SecretServiceOptions options;
};

class SecretServiceCredential final : public Credential {
 public:
  SecretServiceCredential(std::shared_ptr<Connection> connection, std::string service, std::string account)
      : m_connection(std::move(connection)), m_service(std::move(service)), m_account(std::move(account)) {}

  Result<std::string, Error> get_password() override {
    std::lock_guard guard(m_connection->lock);
    const auto limit = m_connection->options.call_timeout;
    auto attributes = attributes_table();
    BoundedCall call(m_connection->context.get(), limit);
    // No SECRET_SEARCH_UNLOCK: a locked item is reported, never prompted for.
    secret_service_search(m_connection->service.get(), credential_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS), call.cancellable(),
                          &BoundedCall::on_ready, &call);
    GError* raw_error = nullptr;
    GList* items = secret_service_search_finish(m_connection->service.get(), call.wait(), &raw_error);
    ErrorRef error(raw_error);
    if (error) {
      return Unexpected(call_error(call, error.get(), "searching the keyring", limit, ErrorKind::PlatformFailure));
    }
    if (items == nullptr) {
      return Unexpected(Error(ErrorKind::NoEntry));
    }
    Result<std::string, Error> outcome = read_item(SECRET_ITEM(items->data));
    g_list_free_full(items, g_object_unref);
    return outcome;
  }

  Result<void, Error> set_password(std::string_view password) override {
    if (!text::is_valid_utf8(password)) {
      return Unexpected(Error(ErrorKind::BadEncoding));
    }
    std::lock_guard guard(m_connection->lock);
    const auto limit = m_connection->options.call_timeout;
    auto attributes = attributes_table();
    const std::string label = fmt::format("{} {} ({})", m_connection->options.application_name, m_account, m_service);
    ValueRef value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    BoundedCall call(m_connection->context.get(), limit);
    secret_service_store(m_connection->service.get(), credential_schema(), attributes.get(),
                         SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), call.cancellable(),
                         &BoundedCall::on_ready, &call);
    GError* raw_error = nullptr;
    const gboolean stored = secret_service_store_finish(m_connection->service.get(), call.wait(), &raw_error);
    ErrorRef error(raw_error);
    if (error) {
      return Unexpected(call_error(call, error.get(), "writing to the keyring", limit, ErrorKind::PlatformFailure));
    }
    if (!stored) {
      return Unexpected(Error(ErrorKind::PlatformFailure, "writing to the keyring: the item was not stored"));
    }
    return {};
  }

  Result<void, Error> delete_credential() override {
    std::lock_guard guard(m_connection->lock);
    const auto limit = m_connection->options.call_timeout;
    auto attributes = attributes_table();
    // Not secret_service_clear(): it skips locked items, so a locked entry
    // would look deleted while it stays in the keyring.
    GList* items = nullptr;
    {
      BoundedCall call(m_connection->context.get(), limit);
      secret_service_search(m_connection->service.get(), credential_schema(), attributes.get(), SECRET_SEARCH_ALL,
                            call.cancellable(), &BoundedCall::on_ready, &call);
      GError* raw_error = nullptr;
      items = secret_service_search_finish(m_connection->service.get(), call.wait(), &raw_error);
      ErrorRef error(raw_error);
      if (error) {
        return Unexpected(call_error(call, error.get(), "searching the keyring", limit, ErrorKind::PlatformFailure));
      }
    }
    if (items == nullptr) {
      return Unexpected(Error(ErrorKind::NoEntry));
    }
    Result<void, Error> outcome;
    for (GList* at = items; at != nullptr && outcome; at = at->next) {
      auto* item = SECRET_ITEM(at->data);
      if (secret_item_get_locked(item)) {
        outcome = Unexpected(Error(ErrorKind::NoStorageAccess, "the keyring item is locked"));
        break;
      }
      BoundedCall call(m_connection->context.get(), limit);
      secret_item_delete(item, call.cancellable(), &BoundedCall::on_ready, &call);
      GError* raw_error = nullptr;
      (void)secret_item_delete_finish(item, call.wait(), &raw_error);
      ErrorRef error(raw_error);
      if (error) {
        outcome = Unexpected(call_error(call, error.get(), "deleting from the keyring", limit,
                                        ErrorKind::PlatformFailure));
      }
    }
    g_list_free_full(items, g_object_unref);
    return outcome;
  }

 private:
  // Borrows the strings of this credential, which outlive every call.
  HashTableRef attributes_table() const {
    HashTableRef table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(m_service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(m_account.c_str()));
    return table;
  }

  static Result<std::string, Error> read_item(SecretItem* item) {
    if (secret_item_get_locked(item)) {
      return Unexpected(Error(ErrorKind::NoStorageAccess, "the keyring item is locked"));
    }
    ValueRef value(secret_item_get_secret(item));
    if (!value) {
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
  {
    BoundedCall call(connection->context.get(), limit);
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable(),
                        &BoundedCall::on_ready, &call);
    connection->service = GRef<SecretService>(secret_service_open_finish(call.wait(), &raw_error));
    ErrorRef error(std::exchange(raw_error, nullptr));
    if (error) {
      return Unexpected(call_error(call, error.get(), "opening the Secret Service", limit, ErrorKind::NoStorageAccess));
    }
  }
  {
    BoundedCall call(connection->context.get(), limit);
    secret_collection_for_alias(connection->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                call.cancellable(), &BoundedCall::on_ready, &call);
    GRef<SecretCollection> collection(secret_collection_for_alias_finish(call.wait(), &raw_error));
    ErrorRef error(std::exchange(raw_error, nullptr));
    if (error) {
      return Unexpected(call_error(call, error.get(), "looking up the default keyring", limit, ErrorKind::NoStorageAccess));
    }
    // Both cases would need the desktop to prompt the user (to create or to
    // unlock a keyring); a background task must not wait on that.
    if (!collection) {
      return Unexpected(Error(ErrorKind::NoStorageAccess, "the Secret Service has no default keyring"));
    }
    if (secret_collection_get_locked(collection.get())) {
      return Unexpected(Error(ErrorKind::NoStorageAccess, "the default keyring is locked"));
    }
  }
  return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>(std::move(connection)));
}

}  // namespace quillset::keyring
