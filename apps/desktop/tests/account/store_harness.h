#pragma once
// The account store on a real main loop (the UI layer's headless app) with
// real peers: the scripted website on 127.0.0.1 (get-session, by default the
// user for any token, and the code exchange), a scripted gRPC server for the
// account status, a keyring and a browser stand-in that follows the sign-in
// URL the store asks to open. Each peer can be held or scripted to force the
// races between the store's operations. Every case ends by checking the shape
// of every store event and scanning all events for the secrets the case
// handed out.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/auth_handoff/exchange.h"
#include "account/store.h"
#include "fake_website.h"
#include "quillset/gui/testing/headless_app.h"
#include "quillset/keyring/credential_store.h"
#include "quillset/logging/testing/captured_events.h"
#include "quillset/logging/testing/event_fields.h"
#include "quillset/rpc/testing/scripted_server.h"
#include "server/store_entity.h"

namespace quillset_desktop::account::store::testing {

using quillset::logging::testing::CapturedEvent;
using quillset::logging::testing::CapturedEvents;
using quillset::logging::testing::has_fields;
using auth_session::kGetSessionPath;
using quillset_desktop::testing::FakeWebsite;
using quillset_desktop::testing::WebAnswer;
using Names = std::vector<std::string>;

inline constexpr std::string_view kUserBody =
    R"({"user":{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"}})";
inline const AccountUser kUser{"user-1", "Ada Lovelace", "ada@example.com"};
inline constexpr std::string_view kService = "quillset-test";

// A gate that holds the threads that pass it while closed.
class Gate {
 public:
  void close();
  void open();
  // Blocks while closed; counts every arrival.
  void pass();
  std::size_t arrivals() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_closed = false;
  std::size_t m_arrivals = 0;
};

using auth_handoff::kExchangePath;

// The exchange as the website answers it unless a case scripts another
// answer: a fresh session token per call. The tokens are secrets of the case.
class FreshSessionTokens {
 public:
  WebAnswer next_answer();
  // Every token handed out, in order.
  Names issued() const;

 private:
  mutable std::mutex m_mutex;
  Names m_issued;
};

// An in-memory keyring whose reads and writes can be counted, held and made
// to fail. Installed once per process as the default credential store;
// `reset()` gives each case an empty one.
class ScriptedKeyring {
 public:
  static ScriptedKeyring& installed();

  void reset();
  std::size_t reads() const;
  std::size_t writes_started() const;
  // Services of the credentials built, in order.
  Names services() const;
  Gate& write_gate();
  void fail_writes(std::optional<std::string> detail);
  void fail_reads(std::optional<std::string> detail);
  // Reads what the entry of `service` holds, without counting.
  std::optional<std::string> peek(std::string_view service) const;
  void put(std::string_view service, std::string_view token);

  struct State;

 private:
  ScriptedKeyring();
  std::shared_ptr<State> m_state;
};

// Plays the browser: remembers every URL the store asked to open and, when
// following, requests the loopback callback the URL points at (from its own
// thread, never the UI thread) with a fresh callback token.
class Browser {
 public:
  enum class Mode { Follow, Hold };
  explicit Browser(Mode mode = Mode::Follow) : m_mode(mode) {}
  ~Browser();

  void set_mode(Mode mode) { m_mode = mode; }
  void opened(std::string_view url);  // the UI thread's hand-over
  Names urls() const;
  // Follows the URL opened as number `index` (for Hold).
  void follow(std::size_t index);
  // Callback answers seen so far (HTTP status per followed URL).
  std::vector<int> answers() const;
  Names callback_tokens() const;

 private:
  Mode m_mode;
  mutable std::mutex m_mutex;
  Names m_urls;
  Names m_tokens;
  std::vector<int> m_answers;
  std::vector<std::thread> m_threads;
};

// What one notification of the store showed.
struct Seen {
  std::string auth_state;
  std::string account_status;
};

class StoreTest : public ::testing::Test {
 protected:
  // Scripted: the scripted in-memory keyring is the default store. Unset:
  // whatever the configuration installs on first use (the desktop keyring).
  enum class Keyring { Scripted, Unset };
  explicit StoreTest(Keyring choice = Keyring::Scripted);
  void TearDown() override;

  // The store, with a ServerStore of `api_endpoint` (by default the scripted
  // gRPC server) and `website_url`. A store made before is dropped.
  void make_store(SessionStoreConfig config, std::string website_url, std::optional<std::string> api_endpoint = {});
  void make_store() { make_store(mock_config(), website.url()); }
  static SessionStoreConfig mock_config(std::optional<std::string> seed = std::nullopt) {
    return MockKeyring{std::string(kService), std::move(seed)};
  }

  const AccountStore& store() { return account->read(app.cx()); }
  template <class F>
  void update(F&& f) {
    account->update(app.cx(), std::forward<F>(f));
  }
  void start_validation(SessionValidationReason reason) {
    update([&](AccountStore& s, quillset::gui::Context<AccountStore>& cx) { s.start_saved_session_validation(reason, cx); });
  }
  void start_sign_in() {
    update([](AccountStore& s, quillset::gui::Context<AccountStore>& cx) { s.start_sign_in(cx); });
  }
  void start_fetch(AccountStatusFetchReason reason) {
    update([&](AccountStore& s, quillset::gui::Context<AccountStore>& cx) {
      s.start_account_status_fetch(reason, cx);
      cx.notify();
    });
  }

  // Pumps the main loop until `done()`; a failed wait fails the case.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Until the store has logged `count` events with this message.
  bool wait_for_event(std::string_view message, std::size_t count = 1);
  // Until every awaited background job came back and was applied or dropped.
  bool settle();

  std::vector<CapturedEvent> store_events() const;
  Names store_messages() const;
  // The store's events (its two targets) with this message.
  std::vector<CapturedEvent> events_named(std::string_view message) const;
  std::size_t count(std::string_view message) const { return events_named(message).size(); }
  // Events of any module with this message.
  std::vector<CapturedEvent> any_named(std::string_view message) const { return events.with_message(message); }
  std::size_t any_count(std::string_view message) const { return any_named(message).size(); }

  // Every event so far, one line each with its fields (for failure messages).
  std::string event_log() const;

  // A secret the case handed out, never to be seen in any event.
  void secret(std::string text) { m_secrets.push_back(std::move(text)); }

  // Plays the worker of a flow: the store is put into a sign-in of flow
  // `active_flow_id` (with `flag` as its cancel flag), and a receiver for flow
  // `receiver_flow_id` listens on a channel whose sending end the case gets.
  quillset::Sender<auth_handoff::HandoffMessage> play_flow(std::uint64_t receiver_flow_id,
                                                           std::uint64_t active_flow_id,
                                                           auth_handoff::CancelFlag flag);

  // Ends every worker still running and waits for each to report its end.
  void end_flows();
  // Checks the shape of every store event so far and scans every event for
  // the secrets, then forgets the events (between the rows of a table).
  void check_and_clear_events();

  ScriptedKeyring& keyring() { return ScriptedKeyring::installed(); }
  // Drops the account store (and the notification observer); its tasks end with it.
  void drop_store();

  CapturedEvents events;
  FreshSessionTokens fresh_tokens;  // outlives the website that hands them out
  FakeWebsite website;
  quillset::rpc::testing::ScriptedServer grpc;
  Browser browser;
  quillset::gui::testing::HeadlessApp app;
  std::optional<server::store::ServerStoreEntity> server_store;
  std::optional<quillset::gui::Entity<AccountStore>> account;
  std::vector<Seen> notifications;

 private:
  quillset::gui::Subscription m_observer;
  std::vector<std::string> m_secrets;
};

// The reply bytes of an account status with the given plan.
std::string free_plan_reply();
std::string pro_plan_reply();

}  // namespace quillset_desktop::account::store::testing
