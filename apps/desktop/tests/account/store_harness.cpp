#include "store_harness.h"

#include <httplib.h>

#include <map>
#include <utility>

#include "quillset/keyring/default_store.h"
#include "quillset/keyring/memory_store.h"
#include "quillset/v1/quillset.pb.h"
#include "server/store.h"

namespace quillset_desktop::account::store::testing {

using quillset::logging::Level;
using quillset::logging::ValueKind;

// --- Gate ---------------------------------------------------------------------

void Gate::close() {
  std::lock_guard lock(m_mutex);
  // Closing does not notify; only callers arriving later block, and waiters wake only when open
  // runs.
  m_closed = true;
}

void Gate::open() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = false;
  }
  // Notified after the lock is released, so woken waiters can take the mutex at once.
  m_changed.notify_all();
}

void Gate::pass() {
  std::unique_lock lock(m_mutex);
  // The arrival is counted before waiting, so arrivals includes callers still blocked at the gate.
  ++m_arrivals;
  m_changed.wait(lock, [this] { return !m_closed; });
}

std::size_t Gate::arrivals() const {
  std::lock_guard lock(m_mutex);
  return m_arrivals;
}

// --- FreshSessionTokens ---------------------------------------------------------

WebAnswer FreshSessionTokens::next_answer() {
  std::lock_guard lock(m_mutex);
  // Numbered from 1 under the lock, so concurrent exchanges get distinct tokens: the first call
  // issues session-token-1-7d1e, the second session-token-2-7d1e.
  std::string token = "session-token-" + std::to_string(m_issued.size() + 1) + "-7d1e";
  m_issued.push_back(token);
  return {200, R"({"token":")" + token + R"(","user":{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"}})"};
}

Names FreshSessionTokens::issued() const {
  std::lock_guard lock(m_mutex);
  return m_issued;
}

// --- ScriptedKeyring ------------------------------------------------------------

struct ScriptedKeyring::State {
  mutable std::mutex mutex;
  // The backing store that holds the values; reset swaps in a new empty one.
  std::shared_ptr<quillset::keyring::CredentialStore> memory = quillset::keyring::make_memory_store();
  std::size_t reads = 0;
  std::size_t writes = 0;
  // Every service name passed to build, in order, with duplicates kept.
  Names services;
  std::optional<std::string> write_failure;
  std::optional<std::string> read_failure;
  // Not touched by reset, so a gate closed in one case stays closed until opened.
  Gate write_gate;
};

namespace {

class ScriptedCredential final : public quillset::keyring::Credential {
 public:
  ScriptedCredential(std::shared_ptr<ScriptedKeyring::State> state,
                     std::shared_ptr<quillset::keyring::Credential> inner)
      : m_state(std::move(state)), m_inner(std::move(inner)) {}

  quillset::Result<std::string, quillset::keyring::Error> get_password() override {
    {
      std::lock_guard lock(m_state->mutex);
      ++m_state->reads;
      // The read failure is checked under the lock, but the inner read runs outside it.
      if (m_state->read_failure) {
        return quillset::Unexpected(
            quillset::keyring::Error(quillset::keyring::ErrorKind::PlatformFailure, *m_state->read_failure));
      }
    }
    return m_inner->get_password();
  }

  quillset::Result<void, quillset::keyring::Error> set_password(std::string_view password) override {
    {
      std::lock_guard lock(m_state->mutex);
      // Counted before the gate, so writes_started reports a write even while it is blocked.
      ++m_state->writes;
    }
    // Waited outside the mutex so the test's own keyring calls, like peek and fail_writes, do not
    // block on a parked write.
    m_state->write_gate.pass();
    {
      std::lock_guard lock(m_state->mutex);
      // Checked after the gate, so a failure set while the write was parked still applies; a
      // failing write never reaches the inner store.
      if (m_state->write_failure) {
        return quillset::Unexpected(
            quillset::keyring::Error(quillset::keyring::ErrorKind::NoStorageAccess, *m_state->write_failure));
      }
    }
    return m_inner->set_password(password);
  }

  // Deletion passes straight through, with no counter, gate or failure.
  quillset::Result<void, quillset::keyring::Error> delete_credential() override { return m_inner->delete_credential(); }

 private:
  std::shared_ptr<ScriptedKeyring::State> m_state;
  std::shared_ptr<quillset::keyring::Credential> m_inner;
};

class ScriptedStore final : public quillset::keyring::CredentialStore {
 public:
  explicit ScriptedStore(std::shared_ptr<ScriptedKeyring::State> state) : m_state(std::move(state)) {}
  const std::string& id() const override { return m_id; }
  quillset::Result<std::shared_ptr<quillset::keyring::Credential>, quillset::keyring::Error> build(
      std::string_view service, std::string_view account) override {
    std::shared_ptr<quillset::keyring::CredentialStore> memory;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->services.emplace_back(service);
      // Only the pointer is taken under the lock; the credential wraps whichever memory store is
      // current, and a later reset does not redirect it.
      memory = m_state->memory;
    }
    auto inner = memory->build(service, account);
    if (!inner) return quillset::Unexpected(inner.error());
    return std::shared_ptr<quillset::keyring::Credential>(
        std::make_shared<ScriptedCredential>(m_state, std::move(inner).value()));
  }

 private:
  std::shared_ptr<ScriptedKeyring::State> m_state;
  std::string m_id = "scripted test keyring";
};

}  // namespace

ScriptedKeyring::ScriptedKeyring() : m_state(std::make_shared<State>()) {
  // Installed as the process default, so every credential the store builds goes through the
  // scripted wrappers.
  quillset::keyring::install_default_store(std::make_shared<ScriptedStore>(m_state));
}

ScriptedKeyring& ScriptedKeyring::installed() {
  // A function-local static is initialized only once, so the default store is installed once per
  // process.
  static ScriptedKeyring* keyring = new ScriptedKeyring();  // lives as long as the default store
  return *keyring;
}

// Clears values, counters, recorded services and both failure scripts, but not the write gate.
void ScriptedKeyring::reset() {
  std::lock_guard lock(m_state->mutex);
  m_state->memory = quillset::keyring::make_memory_store();
  m_state->reads = 0;
  m_state->writes = 0;
  m_state->services.clear();
  m_state->write_failure.reset();
  m_state->read_failure.reset();
}

std::size_t ScriptedKeyring::reads() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reads;
}

std::size_t ScriptedKeyring::writes_started() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->writes;
}

Names ScriptedKeyring::services() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->services;
}

Gate& ScriptedKeyring::write_gate() { return m_state->write_gate; }

void ScriptedKeyring::fail_writes(std::optional<std::string> detail) {
  std::lock_guard lock(m_state->mutex);
  m_state->write_failure = std::move(detail);
}

void ScriptedKeyring::fail_reads(std::optional<std::string> detail) {
  std::lock_guard lock(m_state->mutex);
  m_state->read_failure = std::move(detail);
}

std::optional<std::string> ScriptedKeyring::peek(std::string_view service) const {
  std::shared_ptr<quillset::keyring::CredentialStore> memory;
  {
    std::lock_guard lock(m_state->mutex);
    memory = m_state->memory;
  }
  // Reads the memory store directly, bypassing the counters, gate and failure scripts; yields
  // nullopt when no credential or password exists.
  auto credential = memory->build(service, session_token_store::kSessionTokenAccount);
  if (!credential) return std::nullopt;
  auto password = (*credential)->get_password();
  if (!password) return std::nullopt;
  return *password;
}

void ScriptedKeyring::put(std::string_view service, std::string_view token) {
  std::shared_ptr<quillset::keyring::CredentialStore> memory;
  {
    std::lock_guard lock(m_state->mutex);
    memory = m_state->memory;
  }
  auto credential = memory->build(service, session_token_store::kSessionTokenAccount);
  // ASSERT in a void helper returns early on failure; the test continues, so callers see a failure
  // but not a stop.
  ASSERT_TRUE(credential);
  ASSERT_TRUE((*credential)->set_password(token));
}

// --- Browser --------------------------------------------------------------------

Browser::~Browser() {
  for (auto& thread : m_threads) {
    // Joins every callback thread, so no thread outlives the members it reads and writes.
    thread.join();
  }
}

void Browser::opened(std::string_view url) {
  std::size_t index = 0;
  {
    std::lock_guard lock(m_mutex);
    m_urls.emplace_back(url);
    // The index is taken under the lock, so follow reads the URL just recorded even if other URLs
    // arrive concurrently.
    index = m_urls.size() - 1;
  }
  // Follow mode answers at once on the opening thread; Hold leaves the URL for the test to follow
  // by index.
  if (m_mode == Mode::Follow) {
    follow(index);
  }
}

Names Browser::urls() const {
  std::lock_guard lock(m_mutex);
  return m_urls;
}

std::vector<int> Browser::answers() const {
  std::lock_guard lock(m_mutex);
  return m_answers;
}

Names Browser::callback_tokens() const {
  std::lock_guard lock(m_mutex);
  return m_tokens;
}

void Browser::follow(std::size_t index) {
  std::string url;
  std::string token;
  {
    std::lock_guard lock(m_mutex);
    url = m_urls.at(index);
    // The callback token is numbered by how many callbacks have been made so far and registered
    // later as a secret.
    token = "callback-token-" + std::to_string(m_tokens.size() + 1) + "-c4a2";
    m_tokens.push_back(token);
  }
  // The sign-in page would send the browser to the loopback port with the
  // flow's state; the redirect value carries both, percent-encoded.
  const auto port_at = url.find("port%3D") + 7;
  const int port = std::stoi(url.substr(port_at, url.find("%26", port_at) - port_at));
  const auto state_at = url.find("%26state%3D") + 11;
  const std::string state = url.substr(state_at);
  std::lock_guard lock(m_mutex);
  // The thread is stored under the lock, so the destructor joins it; it records the status, or -1
  // when no reply arrives within the read timeout.
  m_threads.emplace_back([this, port, state, token] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(10));
    auto answer = client.Get("/callback?token=" + token + "&state=" + state);
    std::lock_guard answer_lock(m_mutex);
    m_answers.push_back(answer ? answer->status : -1);
  });
}

// --- replies --------------------------------------------------------------------

namespace {
// A serialized SubscriptionSummary for the given plan, always marked active, used as the gRPC
// status reply body.
std::string plan_reply(quillset::v1::Plan plan) {
  quillset::v1::SubscriptionSummary summary;
  summary.set_plan(plan);
  summary.set_status(quillset::v1::SUBSCRIPTION_STATUS_ACTIVE);
  return summary.SerializeAsString();
}
}  // namespace

std::string free_plan_reply() { return plan_reply(quillset::v1::PLAN_FREE); }
std::string pro_plan_reply() { return plan_reply(quillset::v1::PLAN_PRO); }

// --- the fixture ------------------------------------------------------------------

namespace {

std::string json_text_after(const std::string& body, std::string_view key) {
  // Expects exactly one space after the colon. For a body with "token": "abc" and key token, this
  // returns abc; a missing key yields an empty string.
  const std::string lead = "\"" + std::string(key) + "\": \"";
  const auto at = body.find(lead);
  if (at == std::string::npos) return {};
  const auto start = at + lead.size();
  return body.substr(start, body.find('"', start) - start);
}

// Every event of the store: level, target, operation and the fields in
// order, each with its kind (s text, d display, g debug, u unsigned, b bool,
// * text or display: a user_event that is fixed for some outcomes and
// formatted for others).
struct Shape {
  Level level;
  std::string_view target;
  std::string_view operation;
  std::vector<std::string_view> fields;  // after "operation"
};

const std::map<std::string, Shape, std::less<>>& shapes() {
  static const std::string_view store = kLogTarget;
  static const std::string_view state = state::kLogTarget;
  // Keyed by exact message; stale-result events use the state target and Debug level, while the
  // others use the store target.
  static const std::map<std::string, Shape, std::less<>> table = {
      {"Started Quillset saved-session validation",
       {Level::Info, store, "auth_session_validate_start",
        {"check_id:u", "reason:s", "web_origin:s", "has_cached_session:b", "user_event:s"}}},
      {"Ignoring stale saved-session validation result",
       {Level::Debug, state, "auth_session_validate_finish", {"check_id:u", "active_check_id:g"}}},
      {"Finished Quillset saved-session validation",
       {Level::Info, store, "auth_session_validate_finish",
        {"check_id:u", "reason:s", "auth_state:s", "account_status:s", "has_cached_session:b", "user_event:*"}}},
      {"Skipped account status fetch without a session token",
       {Level::Debug, store, "account_status_fetch_start", {"reason:s"}}},
      {"Started Quillset account status fetch",
       {Level::Info, store, "account_status_fetch_start",
        {"check_id:u", "reason:s", "endpoint:d", "endpoint_source:s", "user_event:s"}}},
      {"Ignoring stale account status fetch result",
       {Level::Debug, state, "account_status_fetch_finish", {"check_id:u", "active_check_id:g"}}},
      {"Quillset account status loaded",
       {Level::Info, store, "account_status_fetch_finish", {"check_id:u", "reason:s", "account_status:s", "user_event:d"}}},
      {"Quillset account status fetch failed",
       {Level::Warn, store, "account_status_fetch_finish",
        {"check_id:u", "reason:s", "error:d", "retryable:b", "user_event:d"}}},
      {"Started Quillset sign-in handoff",
       {Level::Info, store, "auth_sign_in_start", {"flow_id:u", "web_origin:s", "auth_state:s", "user_event:s"}}},
      {"Opened Quillset sign-in URL", {Level::Info, store, "auth_handoff_open_url", {"flow_id:u", "user_event:s"}}},
      {"Ignoring stale auth handoff URL",
       {Level::Debug, state, "auth_handoff_open_url", {"flow_id:u", "active_flow_id:g"}}},
      {"Ignoring stale auth handoff result",
       {Level::Debug, state, "auth_handoff_finish", {"flow_id:u", "active_flow_id:g"}}},
      {"Quillset sign-in handoff finished; storing session",
       {Level::Info, store, "auth_handoff_finish", {"flow_id:u", "auth_state:s", "user_event:s"}}},
      {"Quillset sign-in was cancelled", {Level::Info, store, "auth_handoff_finish", {"flow_id:u", "user_event:s"}}},
      {"Quillset sign-in failed", {Level::Warn, store, "auth_handoff_finish", {"flow_id:u", "error:d", "user_event:d"}}},
      {"Auth handoff worker disconnected",
       {Level::Warn, store, "auth_handoff_worker", {"flow_id:u", "user_event:s"}}},
      {"Ignoring stale auth session store result",
       {Level::Debug, state, "auth_session_store_finish", {"flow_id:u", "active_flow_id:g"}}},
      {"Quillset sign-in session stored",
       {Level::Info, store, "auth_session_store_finish",
        {"flow_id:u", "user_id:s", "auth_state:s", "account_status:s", "user_event:d"}}},
      {"Quillset sign-in session could not be stored",
       {Level::Warn, store, "auth_session_store_finish", {"flow_id:u", "error:d", "user_event:d"}}},
  };
  return table;
}

char kind_letter(ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return 's';
    case ValueKind::Display:
      return 'd';
    case ValueKind::Debug:
      return 'g';
    case ValueKind::Integer:
      return 'i';
    case ValueKind::Unsigned:
      return 'u';
    case ValueKind::Float:
      return 'f';
    case ValueKind::Bool:
      return 'b';
  }
  // Reached only for a value outside the enum's listed cases, which then never matches a spec
  // letter.
  return '?';
}

void expect_shape(const CapturedEvent& event) {
  const auto it = shapes().find(event.message);
  // Any store event not in the table fails here, so every new store message needs a matching
  // shape.
  ASSERT_NE(it, shapes().end()) << "an event the store does not log: " << event.message;
  const Shape& shape = it->second;
  EXPECT_EQ(event.level, shape.level) << event.message;
  EXPECT_EQ(event.target, shape.target) << event.message;
  // Exact field count, one more than the spec because operation always comes first as a string
  // field.
  ASSERT_EQ(event.fields.size(), shape.fields.size() + 1) << event.message;
  EXPECT_EQ(event.fields[0].name, "operation") << event.message;
  EXPECT_EQ(event.fields[0].kind, ValueKind::String) << event.message;
  EXPECT_EQ(event.fields[0].text, shape.operation) << event.message;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    const std::string_view spec = shape.fields[i];
    const auto colon = spec.find(':');
    const auto& field = event.fields[i + 1];
    EXPECT_EQ(field.name, spec.substr(0, colon)) << event.message;
    const char kind = spec[colon + 1];
    // A star spec accepts either a string or a display value for that field.
    if (kind == '*') {
      EXPECT_TRUE(field.kind == ValueKind::String || field.kind == ValueKind::Display) << event.message;
    } else {
      EXPECT_EQ(kind_letter(field.kind), kind) << event.message << " / " << field.name;
    }
  }
}

}  // namespace

StoreTest::StoreTest(Keyring choice) {
  // Only the scripted keyring is reset; other choices leave the installed keyring as it is.
  if (choice == Keyring::Scripted) {
    keyring().reset();
  }
  website.answer("GET", kGetSessionPath, {200, std::string(kUserBody)});
  website.script("POST", kExchangePath, [this](const auto&) { return fresh_tokens.next_answer(); });
  grpc.set_default({grpc::StatusCode::OK, {}, free_plan_reply(), true, {}});
  app.capture_opened_urls([this](std::string_view url) { browser.opened(url); });
}

void StoreTest::make_store(SessionStoreConfig config, std::string website_url,
                           std::optional<std::string> api_endpoint) {
  // The observer and stores are dropped before rebuilding, so the old store's notifications stop
  // before the new store exists.
  m_observer.reset();
  account.reset();
  server_store.reset();
  // A mock keyring's environment token is registered as a secret, so it may not appear in any log
  // line.
  if (const auto* mock = std::get_if<MockKeyring>(&config); mock && mock->env_token) {
    secret(*mock->env_token);
  }
  auto runtime = server::store::create_server_runtime();
  ASSERT_TRUE(runtime.has_value());
  // The status endpoint defaults to the fake gRPC server unless one is given, with its source
  // reported as the environment.
  server_store = app.cx().new_entity<server::store::ServerStore>(server::store::make_server_store(
      server::store::ServerConfig{api_endpoint.value_or(grpc.endpoint()), std::move(website_url),
                                  server::store::EndpointSource::Environment},
      std::move(runtime).value()));
  account = app.cx().new_entity<AccountStore>(AccountStore(std::move(config), *server_store));
  // Each notify of the store appends its current auth and status labels, which is what the tests
  // count and compare.
  m_observer = app.cx().observe(*account, [this](const quillset::gui::Entity<AccountStore>& entity,
                                                  quillset::gui::AppContext& cx) {
    const AccountStore& value = entity.read(cx);
    notifications.push_back(
        {std::string(state::auth_state_label(value.auth_state)), std::string(state::account_status_label(value.account_status))});
  });
}

void StoreTest::drop_store() {
  m_observer.reset();
  account.reset();
  // Running pending work lets tasks tied to the dropped store wind down.
  app.run_pending();
}

bool StoreTest::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return app.run_until(done, timeout);
}

bool StoreTest::wait_for_event(std::string_view message, std::size_t wanted) {
  // Waits until at least wanted events with this message exist among the store events, driving the
  // app loop meanwhile.
  return wait_for([&] { return count(message) >= wanted; });
}

bool StoreTest::settle() { return app.run_until_background_settled(std::chrono::seconds(20)); }

// Only events of the store and state targets count; worker events are reached through the any_
// helpers.
std::vector<CapturedEvent> StoreTest::store_events() const {
  std::vector<CapturedEvent> out;
  for (auto& event : events.all()) {
    if (event.target == kLogTarget || event.target == state::kLogTarget) {
      out.push_back(std::move(event));
    }
  }
  return out;
}

std::vector<CapturedEvent> StoreTest::events_named(std::string_view message) const {
  std::vector<CapturedEvent> out;
  for (auto& event : store_events()) {
    if (event.message == message) out.push_back(std::move(event));
  }
  return out;
}

// Every captured event of every target, with field texts, one per line.
std::string StoreTest::event_log() const {
  std::string out;
  for (const auto& event : events.all()) {
    out += event.target + ": " + event.message;
    for (const auto& field : event.fields) out += " " + field.name + "=" + field.text;
    out += "\n";
  }
  return out;
}

Names StoreTest::store_messages() const {
  Names out;
  for (const auto& event : store_events()) {
    out.push_back(event.message);
  }
  return out;
}

// Stands in for start_sign_in: sets the active id, flag and SigningIn state, then spawns the real
// receiver for receiver_flow_id on a channel whose sender goes back to the test.
quillset::Sender<auth_handoff::HandoffMessage> StoreTest::play_flow(std::uint64_t receiver_flow_id,
                                                                    std::uint64_t active_flow_id,
                                                                    auth_handoff::CancelFlag flag) {
  auto [sender, receiver] = quillset::make_channel<auth_handoff::HandoffMessage>();
  update([&, receiver = std::move(receiver)](AccountStore& s, quillset::gui::Context<AccountStore>& cx) mutable {
    s.active_flow_id = active_flow_id;
    s.handoff_cancel = std::move(flag);
    s.auth_state = state::auth::SigningIn{};
    s.handoff_task = cx.spawn([receiver = std::move(receiver), receiver_flow_id](
                                  quillset::gui::WeakEntity<AccountStore> self, quillset::gui::AppContext& app_cx,
                                  quillset::gui::TaskScope& scope) mutable {
      run_sign_in_receiver(std::move(receiver), receiver_flow_id, std::move(self), app_cx, scope);
    });
  });
  return std::move(sender);
}

void StoreTest::end_flows() {
  if (account) {
    // Setting the current flow's flag asks its worker to stop; replaced flows were already flagged
    // when replaced.
    if (const auto& flag = store().handoff_cancel; flag && *flag) {
      (*flag)->store(true);
    }
  }
  // Each worker logs its start and then its end, success or failure.
  const auto started = [&] { return any_count("Auth handoff worker started"); };
  const auto ended = [&] { return any_count("Auth handoff worker finished") + any_count("Auth handoff worker failed"); };
  // Counts across all targets; ended catching up with started means every worker has finished or
  // failed.
  EXPECT_TRUE(wait_for([&] { return ended() >= started(); })) << "a sign-in worker is still running";
}

void StoreTest::TearDown() {
  // Flows end first, otherwise settle would wait on workers still waiting for a callback.
  end_flows();
  EXPECT_TRUE(settle());
  check_and_clear_events();
  m_observer.reset();
  account.reset();
  server_store.reset();
  app.run_pending();
}

void StoreTest::check_and_clear_events() {
  for (const auto& event : store_events()) {
    expect_shape(event);
  }
  // Every issued token, callback token, code verifier and exchanged token becomes a secret before
  // the scan.
  for (const auto& token : fresh_tokens.issued()) secret(token);
  for (const auto& token : browser.callback_tokens()) secret(token);
  for (const auto& exchange : website.requests(kExchangePath)) {
    secret(json_text_after(exchange.body, "code_verifier"));
    secret(json_text_after(exchange.body, "token"));
  }
  for (const auto& text : m_secrets) {
    // An empty secret is skipped because find with an empty string matches at position 0 in every
    // message.
    if (text.empty()) continue;
    // All targets are scanned, not only the store's, so worker and library events are checked too.
    for (const auto& event : events.all()) {
      EXPECT_EQ(event.message.find(text), std::string::npos) << event.message;
      for (const auto& field : event.fields) {
        EXPECT_EQ(field.text.find(text), std::string::npos) << event.message << " / " << field.name;
      }
    }
  }
  events.clear();
}

}  // namespace quillset_desktop::account::store::testing
