// Runs against a real gnome-keyring-daemon on a private session bus started
// per test (each case is its own process under CTest); the prompt cases add
// the desktop's keyring prompter on a private X display.
#include "quillset/keyring/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "quillset/base/cancellation.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "quillset/keyring/entry.h"
#include "quillset/keyring/prompt_scope.h"
#include "quillset/keyring/testing/keyring_prompter.h"
#include "quillset/keyring/testing/secret_service_daemon.h"

namespace quillset::keyring {
namespace {

using testing::SecretServiceDaemon;

// The desktop a prompt case runs the keyring on.
struct Desktop {
  bool display = true;
  bool prompter = true;
  bool login_keyring = true;
};

void PrintTo(const Desktop& desktop, std::ostream* out) {
  *out << (desktop.display ? "display" : "no display") << ", " << (desktop.prompter ? "prompter" : "no prompter");
}

// Where a case starts from, in this order: the keyring daemon on a private
// bus, a store over it, the entry (service, "session-token"), what the entry
// holds, and whether the default keyring is then locked.
struct Setup {
  // None: the daemon alone, with its login keyring, no display and no
  // prompter. A desktop with a display gets a private X server (Xvfb).
  std::optional<Desktop> desktop = std::nullopt;
  SecretServiceOptions options = {};
  const char* service = "quillset";
  // What the entry holds before the case begins; null: nothing.
  const char* stored = nullptr;
  bool locked = false;
};

// Declared in the order they are made, so that they go in reverse: the entry,
// then the store, then the daemon (when a case has not stopped it already).
struct Keyring {
  // Resetting it stops the desktop, which ends a prompt that still waits.
  std::unique_ptr<SecretServiceDaemon> daemon;
  std::shared_ptr<CredentialStore> store;
  Entry entry;
};

Result<Keyring, std::string> start_keyring(const Setup& setup) {
  SecretServiceDaemon::Options options;
  if (setup.desktop) {
    options.prompter = setup.desktop->prompter;
    options.login_keyring = setup.desktop->login_keyring;
    if (setup.desktop->display) {
      options.display = gui::testing::ensure_xvfb_display();
      if (options.display.empty()) {
        return Unexpected(std::string("no X server (Xvfb) could be started"));
      }
    }
  }
  auto daemon = SecretServiceDaemon::start(options);
  if (!daemon) {
    return Unexpected(std::move(daemon).error());
  }
  auto store = make_secret_service_store(setup.options);
  if (!store) {
    return Unexpected("making the store: " + store.error().display());
  }
  auto entry = Entry::create_in(**store, setup.service, "session-token");
  if (!entry) {
    return Unexpected("making the entry: " + entry.error().display());
  }
  if (setup.stored != nullptr) {
    auto stored = entry->set_password(setup.stored);
    if (!stored) {
      return Unexpected(fmt::format("storing \"{}\": {}", setup.stored, stored.error().display()));
    }
  }
  if (setup.locked) {
    auto locked = (*daemon)->lock_default_keyring();
    if (!locked) {
      return Unexpected("locking the default keyring: " + locked.error());
    }
  }
  return Keyring{std::move(*daemon), std::move(*store), std::move(*entry)};
}

// What another Secret Service client sees: the items for (service, account)
// by attributes alone, as `secret-tool search` would list them.
std::vector<std::pair<std::string, std::string>> items_seen_by_other_clients(const char* service,
                                                                             const char* account) {
  std::vector<std::pair<std::string, std::string>> found;
  GError* error = nullptr;
  // A service of its own, never libsecret's shared one: that one keeps a
  // session that a restarted daemon no longer knows.
  SecretService* secrets =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (secrets == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return found;
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
  GList* items = secret_service_search_sync(
      secrets, nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_clear_error(&error);
  }
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    gchar* label = secret_item_get_label(item);
    SecretValue* value = secret_item_get_secret(item);
    found.emplace_back(label, value != nullptr ? secret_value_get_text(value) : "");
    g_free(label);
    if (value != nullptr) {
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  return found;
}

// One of each operation on an entry that holds `stored`, in this order: the
// read that finds it, the write of `written`, the delete; with the items
// another client sees after each.
struct EntryCall {
  const char* name;
  std::function<Result<void, Error>()> call;
  std::vector<std::pair<std::string, std::string>> seen_after;
};

std::vector<EntryCall> read_write_delete(Entry& entry, const std::string& stored, const std::string& written) {
  const std::string label = "Quillset session-token (quillset)";
  return {
      {"read",
       [&entry, stored]() -> Result<void, Error> {
         auto read = entry.get_password();
         if (!read) {
           return Unexpected(read.error());
         }
         EXPECT_EQ(*read, stored);
         return {};
       },
       {{label, stored}}},
      {"write", [&entry, written] { return entry.set_password(written); }, {{label, written}}},
      {"delete", [&entry] { return entry.delete_credential(); }, {}},
  };
}

TEST(SecretServiceStore, WriteReadOverwriteDelete) {
  auto keyring = start_keyring({.service = "quillset-test"});
  ASSERT_TRUE(keyring) << keyring.error();
  const Entry& entry = keyring->entry;

  auto missing = entry.get_password();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_entry()) << missing.error().display();

  ASSERT_TRUE(entry.set_password("first"));
  ASSERT_TRUE(entry.set_password("second"));
  auto read = entry.get_password();
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, "second");
  // One item, replaced in place, with a label a person can place.
  auto seen = items_seen_by_other_clients("quillset-test", "session-token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "Quillset session-token (quillset-test)");
  EXPECT_EQ(seen[0].second, "second");

  ASSERT_TRUE(entry.delete_credential());
  auto again = entry.delete_credential();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_no_entry());
  auto gone = entry.get_password();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_no_entry());
  EXPECT_TRUE(items_seen_by_other_clients("quillset-test", "session-token").empty());
}

TEST(SecretServiceStore, SecretsAreKeptExactlyAndAddressesAreSeparate) {
  auto keyring = start_keyring({});
  ASSERT_TRUE(keyring) << keyring.error();
  const Entry& entry = keyring->entry;
  CredentialStore& store = *keyring->store;
  auto local = Entry::create_in(store, "quillset-local", "session-token");
  ASSERT_TRUE(local);
  for (const std::string secret : {"", "  padded\t\n", "caf\xc3\xa9 \xe2\x9c\x93"}) {
    SCOPED_TRACE(secret);
    ASSERT_TRUE(entry.set_password(secret));
    auto read = entry.get_password();
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, secret);
  }
  EXPECT_TRUE(local->get_password().error().is_no_entry());

  // A second store (as in the next run of the program) reads what was written.
  auto next = make_secret_service_store();
  ASSERT_TRUE(next);
  auto reread = Entry::create_in(**next, "quillset", "session-token");
  ASSERT_TRUE(reread);
  auto read = reread->get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "caf\xc3\xa9 \xe2\x9c\x93");

  auto not_text = entry.set_password("\xff\xfe");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind(), ErrorKind::BadEncoding);
  auto bad_address = store.build(std::string("nul\0inside", 10), "session-token");
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().kind(), ErrorKind::InvalidAddress);
}

TEST(SecretServiceStore, NoSessionBusFailsCleanly) {
  const quillset::testing::TempDir runtime;
  testing::remove_session_bus_from_environment(runtime.path());
  auto store = make_secret_service_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_TRUE(store.error().display().starts_with(
      "The credential store cannot be reached: connecting to the D-Bus session bus: "))
      << store.error().display();
}

TEST(SecretServiceStore, BusWithoutSecretServiceFailsCleanly) {
  auto bus = SecretServiceDaemon::start(SecretServiceDaemon::Kind::BusOnly);
  ASSERT_TRUE(bus) << bus.error();
  auto store = make_secret_service_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_TRUE(store.error().display().starts_with("The credential store cannot be reached: opening the Secret Service: "))
      << store.error().display();
}

// ---- prompts: the desktop's own prompter (gcr) on a private X display ----

// Longest wait of a test for a store call, well below the store's own prompt
// limit: a call that waits on a prompt nobody answers fails the test.
constexpr auto kCallLimit = std::chrono::seconds(60);
constexpr auto kWindowLimit = std::chrono::seconds(30);

// Store calls on threads of their own, as the program's background work
// does, while the test answers the prompt as the user. Declare it after
// everything its calls use, so that it goes first: a test that fails part-way
// leaves a call waiting (on a prompt nobody answers, or on a later step of the
// test), and the end of the test has to end that call, not wait on it forever.
class BackgroundCalls {
 public:
  // `release` ends whatever a call may still be waiting on.
  explicit BackgroundCalls(std::function<void()> release) : m_release(std::move(release)) {}
  ~BackgroundCalls() {
    if (!all_ended()) {
      m_release();
      const auto deadline = std::chrono::steady_clock::now() + kCallLimit;
      while (!all_ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!all_ended()) {
      // Joining would hang the test until CTest kills it, with no word why.
      std::fprintf(stderr, "a store call still runs %lld s after its test ended and released it\n",
                   static_cast<long long>(kCallLimit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
    for (auto& thread : m_threads) {
      thread.join();
    }
  }
  BackgroundCalls(const BackgroundCalls&) = delete;
  BackgroundCalls& operator=(const BackgroundCalls&) = delete;

  template <class Call>
  auto run(Call call) {
    using T = std::invoke_result_t<Call&>;
    std::packaged_task<T()> task(std::move(call));
    auto result = task.get_future();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_ended.push_back(ended);
    m_threads.emplace_back([task = std::move(task), ended]() mutable {
      task();
      ended->store(true);
    });
    return result;
  }

 private:
  bool all_ended() const {
    return std::all_of(m_ended.begin(), m_ended.end(), [](const auto& ended) { return ended->load(); });
  }

  std::function<void()> m_release;
  std::vector<std::shared_ptr<std::atomic<bool>>> m_ended;
  std::vector<std::thread> m_threads;
};

// A later step of the test that a background call waits for: opened once, by
// the test, or by the end of the test when it failed before that step.
class Step {
 public:
  void open() {
    std::call_once(m_once, [this] { m_open.set_value(); });
  }
  // Whether the step came within the call limit.
  bool wait() const { return m_opened.wait_for(kCallLimit) == std::future_status::ready; }

 private:
  std::promise<void> m_open;
  std::shared_future<void> m_opened = m_open.get_future().share();
  std::once_flag m_once;
};

template <class T>
bool finished(const std::future<T>& call) {
  return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The prompt window of a call, waited for until the call that should show it
// has ended; the error says what the desktop's programs said meanwhile.
Result<std::string, std::string> prompt_of(const SecretServiceDaemon& desktop, const std::function<bool()>& ended) {
  auto window = testing::wait_for_prompt_window(kWindowLimit, ended);
  if (!window) {
    return Unexpected(fmt::format("{}; the desktop's log:\n{}", window.error(), desktop.log()));
  }
  return window;
}

template <class T>
Result<std::string, std::string> prompt_of(const SecretServiceDaemon& desktop, const std::future<T>& call) {
  return prompt_of(desktop, [&] { return finished(call); });
}

template <class T>
::testing::AssertionResult ends_in_time(std::future<T>& call) {
  if (call.wait_for(kCallLimit) != std::future_status::ready) {
    return ::testing::AssertionFailure() << "the call did not end within " << kCallLimit.count() << " s";
  }
  return ::testing::AssertionSuccess();
}

// The user unlocks the keyring at the prompt that `call` shows, typing its
// password, and the call then ends in time.
template <class T>
::testing::AssertionResult unlocked_by_the_user(const SecretServiceDaemon& desktop, std::future<T>& call) {
  auto window = prompt_of(desktop, call);
  if (!window) {
    return ::testing::AssertionFailure() << window.error();
  }
  auto answered = testing::answer_prompt(*window, SecretServiceDaemon::kLoginPassword);
  if (!answered) {
    return ::testing::AssertionFailure() << answered.error();
  }
  return ends_in_time(call);
}

TEST(SecretServiceStorePrompt, LockedKeyringIsUnlockedByTheUserForEveryOperation) {
  auto keyring = start_keyring({.desktop = Desktop{}, .stored = "first"});
  ASSERT_TRUE(keyring) << keyring.error();
  auto& desktop = keyring->daemon;

  const auto cases = read_write_delete(keyring->entry, "first", "second");
  // Stopping the desktop ends a prompt that is still waiting.
  BackgroundCalls calls([&] { desktop.reset(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto locked = desktop->lock_default_keyring();
    ASSERT_TRUE(locked) << locked.error();
    auto call = calls.run(c.call);
    ASSERT_TRUE(unlocked_by_the_user(*desktop, call));
    auto done = call.get();
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(items_seen_by_other_clients("quillset", "session-token"), c.seen_after);
  }
}

TEST(SecretServiceStorePrompt, DismissedPromptFailsAndTheSameActionDoesNotAskAgain) {
  auto keyring = start_keyring({.desktop = Desktop{}, .stored = "kept", .locked = true});
  ASSERT_TRUE(keyring) << keyring.error();
  auto& desktop = keyring->daemon;
  const Entry& entry = keyring->entry;

  // One user action: its first call asks, the user says no, and its later
  // calls fail at once without a second prompt (one would keep the action
  // from ending in time, since nobody answers it).
  Step dismissed;
  std::atomic<bool> read_ended = false;
  BackgroundCalls calls([&] {
    dismissed.open();
    desktop.reset();
  });
  auto action = calls.run([&] {
    PromptScope one_action;
    auto read = entry.get_password();
    read_ended = true;
    const bool in_time = dismissed.wait();
    auto written = entry.set_password("other");
    auto deleted = entry.delete_credential();
    return std::make_tuple(in_time, read, written, deleted);
  });
  // The action itself goes on to wait for the test: its read is the call
  // that has to show the prompt.
  auto window = prompt_of(*desktop, [&] { return read_ended.load(); });
  ASSERT_TRUE(window) << window.error();
  auto declined = testing::dismiss_prompt(*window);
  ASSERT_TRUE(declined) << declined.error();
  dismissed.open();
  ASSERT_TRUE(ends_in_time(action));
  const auto [in_time, read, written, deleted] = action.get();
  ASSERT_TRUE(in_time);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_EQ(read.error().display(), "The credential store cannot be reached: the keyring prompt was dismissed");
  for (const auto& later : {written, deleted}) {
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().display(),
              "The credential store cannot be reached: the keyring is locked and was not unlocked");
  }

  // The next action (a "Try again") asks again, and the user unlocks.
  auto retry = calls.run([&] {
    PromptScope next_action;
    return entry.get_password();
  });
  ASSERT_TRUE(unlocked_by_the_user(*desktop, retry));
  auto read_again = retry.get();
  ASSERT_TRUE(read_again) << read_again.error().display();
  EXPECT_EQ(*read_again, "kept");
}

// Waits for the prompt window to go, as the desktop takes it away.
bool prompt_window_gone() {
  const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
  while (testing::prompt_window_shown() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !testing::prompt_window_shown();
}

// GNOME Keyring (42) aborts when its unlock prompt is dismissed while shown:
// the store leaves such a prompt to the user, and the daemon lives on.
::testing::AssertionResult daemon_alive(const SecretServiceDaemon& desktop) {
  if (desktop.log().find("Bail out") != std::string::npos) {
    return ::testing::AssertionFailure() << "the keyring daemon aborted:\n" << desktop.log();
  }
  return ::testing::AssertionSuccess();
}

// The call that showed an unlock or create prompt ends in time, failing with
// `display`, and the keyring daemon lives through it. Call it under
// ASSERT_NO_FATAL_FAILURE: a call that does not end, or does not fail, ends
// the test.
template <class T>
void fails_and_the_daemon_lives(const SecretServiceDaemon& desktop, std::future<T>& call, std::string_view display) {
  ASSERT_TRUE(ends_in_time(call));
  auto ended = call.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), display);
  EXPECT_TRUE(daemon_alive(desktop));
}

TEST(SecretServiceStorePrompt, UnansweredPromptEndsAtItsLimit) {
  SecretServiceOptions options;
  options.prompt_timeout = std::chrono::seconds(2);
  auto keyring = start_keyring({.desktop = Desktop{}, .options = options, .stored = "kept", .locked = true});
  ASSERT_TRUE(keyring) << keyring.error();
  auto& desktop = keyring->daemon;
  const Entry& entry = keyring->entry;

  BackgroundCalls calls([&] { desktop.reset(); });
  auto call = calls.run([&] { return entry.get_password(); });
  auto window = prompt_of(*desktop, call);
  ASSERT_TRUE(window) << window.error();
  ASSERT_NO_FATAL_FAILURE(fails_and_the_daemon_lives(
      *desktop, call, "The credential store cannot be reached: the keyring prompt got no answer within 2 s"));
  // The unlock prompt is still the user's to answer.
  ASSERT_TRUE(testing::dismiss_prompt(*window));
  EXPECT_TRUE(prompt_window_gone());
  EXPECT_TRUE(daemon_alive(*desktop));
}

// With a login keyring, a locked one asks to be unlocked; without one, a
// write asks to create it. One desktop a process: each case is a test.
struct CancelledPromptCase {
  const char* name;
  bool login_keyring;
};
void PrintTo(const CancelledPromptCase& c, std::ostream* out) { *out << c.name; }

class SecretServiceStoreCancelledPrompt : public ::testing::TestWithParam<CancelledPromptCase> {};

TEST_P(SecretServiceStoreCancelledPrompt, EndsTheCallAtOnceAndTakesBackWhatMayBeTakenBack) {
  const CancelledPromptCase c = GetParam();
  {
    auto keyring = start_keyring({.desktop = Desktop{.login_keyring = c.login_keyring},
                                  .stored = c.login_keyring ? "kept" : nullptr,
                                  .locked = c.login_keyring});
    ASSERT_TRUE(keyring) << keyring.error();
    auto& desktop = keyring->daemon;
    const Entry& entry = keyring->entry;

    std::stop_source work;
    BackgroundCalls calls([&] {
      work.request_stop();
      desktop.reset();
    });
    auto call = calls.run([&]() -> Result<void, Error> {
      const CancellationScope scope(work.get_token());
      if (!c.login_keyring) return entry.set_password("new");
      auto read = entry.get_password();
      if (!read) return Unexpected(std::move(read).error());
      return {};
    });
    auto window = prompt_of(*desktop, call);
    ASSERT_TRUE(window) << window.error();
    // As the program's quit does: the prompt's limit is minutes away.
    work.request_stop();
    ASSERT_NO_FATAL_FAILURE(fails_and_the_daemon_lives(
        *desktop, call, "The credential store cannot be reached: the call was cancelled during the keyring prompt"));
    if (c.login_keyring) {
      ASSERT_TRUE(testing::dismiss_prompt(*window));
    }
    EXPECT_TRUE(prompt_window_gone()) << "the prompt stayed on the screen";
    EXPECT_TRUE(daemon_alive(*desktop));
  }
}

INSTANTIATE_TEST_SUITE_P(Prompts, SecretServiceStoreCancelledPrompt,
                         ::testing::Values(CancelledPromptCase{"unlock", true}, CancelledPromptCase{"create", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecretServiceStorePrompt, MissingDefaultKeyringIsCreatedByTheUserOnTheFirstWrite) {
  auto keyring = start_keyring({.desktop = Desktop{.login_keyring = false}});
  ASSERT_TRUE(keyring) << keyring.error();
  auto& desktop = keyring->daemon;
  const Entry& entry = keyring->entry;

  BackgroundCalls calls([&] { desktop.reset(); });
  // Nothing to read needs no keyring, and no prompt.
  auto missing = calls.run([&] { return entry.get_password(); });
  ASSERT_TRUE(ends_in_time(missing));
  auto nothing = missing.get();
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is_no_entry()) << nothing.error().display();

  auto write = calls.run([&] { return entry.set_password("token"); });
  auto window = prompt_of(*desktop, write);
  ASSERT_TRUE(window) << window.error();
  auto answered = testing::answer_new_password_prompt(*window, "new-keyring-password");
  ASSERT_TRUE(answered) << answered.error();
  ASSERT_TRUE(ends_in_time(write));
  auto written = write.get();
  ASSERT_TRUE(written) << written.error().display();
  auto read = entry.get_password();
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, "token");
}

// Without a prompter to show it, the Secret Service ends the prompt at once
// as dismissed; the call fails cleanly instead of waiting.
class SecretServiceStoreNoPrompt : public ::testing::TestWithParam<Desktop> {};

TEST_P(SecretServiceStoreNoPrompt, LockedKeyringFailsAtOnce) {
  auto keyring = start_keyring({.desktop = GetParam(), .stored = "secret", .locked = true});
  ASSERT_TRUE(keyring) << keyring.error();
  auto& desktop = keyring->daemon;
  const Entry& entry = keyring->entry;

  BackgroundCalls background([&] { desktop.reset(); });
  auto calls = background.run([&] {
    return std::make_tuple(entry.get_password(), entry.set_password("other"), entry.delete_credential());
  });
  ASSERT_TRUE(ends_in_time(calls));
  const auto [read, written, deleted] = calls.get();
  ASSERT_FALSE(read);
  // A locked item is there: neither "missing" nor silently skipped.
  EXPECT_EQ(read.error().display(), "The credential store cannot be reached: the keyring prompt was dismissed");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), read.error().display());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().display(), read.error().display());
  EXPECT_EQ(items_seen_by_other_clients("quillset", "session-token").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Desktops, SecretServiceStoreNoPrompt,
                         ::testing::Values(Desktop{.display = false, .prompter = true},
                                           Desktop{.display = true, .prompter = false},
                                           Desktop{.display = false, .prompter = false}),
                         [](const auto& info) {
                           return std::string(info.param.display ? "Display" : "NoDisplay") +
                                  (info.param.prompter ? "Prompter" : "NoPrompter");
                         });

// ---- the keyring daemon restarting under the store ----

TEST(SecretServiceStore, RecoversAfterTheKeyringDaemonRestarts) {
  auto keyring = start_keyring({.stored = "before"});
  ASSERT_TRUE(keyring) << keyring.error();

  const auto cases = read_write_delete(keyring->entry, "before", "after");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto restarted = keyring->daemon->restart_keyring();
    ASSERT_TRUE(restarted) << restarted.error();
    auto done = c.call();
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(items_seen_by_other_clients("quillset", "session-token"), c.seen_after);
  }
}

// A peer that owns the Secret Service name on the bus and never answers.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(m_connection, &SilentSecretService::swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  ~SilentSecretService() {
    if (m_connection != nullptr) {
      g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
      g_object_unref(m_connection);
    }
  }

 private:
  static GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* m_connection = nullptr;
};

TEST(SecretServiceStore, SilentServiceTimesOutInsteadOfHanging) {
  auto bus = SecretServiceDaemon::start(SecretServiceDaemon::Kind::BusOnly);
  ASSERT_TRUE(bus) << bus.error();
  SilentSecretService silent((*bus)->bus_address());
  SecretServiceOptions options;
  options.call_timeout = std::chrono::milliseconds(300);
  auto store = make_secret_service_store(options);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_NE(store.error().display().find("no answer within 300 ms"), std::string::npos) << store.error().display();
}

}  // namespace
}  // namespace quillset::keyring
