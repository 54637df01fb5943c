// The account store with the desktop keyring: gnome-keyring-daemon serving
// the Secret Service on a private session bus. A sign-in through the browser
// stand-in writes the session there, and the next store restores it.
#include <gtest/gtest.h>

#include "account/auth_session.h"
#include "account/session_token_store.h"
#include "quillset/keyring/testing/secret_service_daemon.h"
#include "store_harness.h"

namespace quillset_desktop::account::store::testing {
namespace {

using auth_session::SessionValidationReason;
using quillset::keyring::testing::SecretServiceDaemon;

class SystemKeyringStoreTest : public StoreTest {
 protected:
  SystemKeyringStoreTest() : StoreTest(Keyring::Unset) {}
};

TEST_F(SystemKeyringStoreTest, SignedInSessionIsRestoredByTheNextStore) {
  auto daemon = SecretServiceDaemon::start(SecretServiceDaemon::Kind::Keyring);
  ASSERT_TRUE(daemon) << daemon.error();
  const SessionStoreConfig config = SystemKeyring{std::string(kService)};

  make_store(config, website.url());
  start_validation(SessionValidationReason::Startup);
  ASSERT_TRUE(wait_for_event("Finished Quillset saved-session validation"));
  EXPECT_EQ(store().auth_state, AuthState(state::auth::SignedOut{}));
  start_sign_in();
  ASSERT_TRUE(wait_for_event("Quillset account status loaded")) << event_log();
  ASSERT_TRUE(settle());
  ASSERT_EQ(store().auth_state, AuthState(state::auth::SignedIn{kUser}));
  const std::string token = fresh_tokens.issued().at(0);

  auto entry = session_token_store::open_session_token_entry(config);
  ASSERT_TRUE(entry) << entry.error();
  auto stored = entry->get_password();
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(*stored, token);

  // A new store, as at the next start of the program.
  check_and_clear_events();
  notifications.clear();
  make_store(config, website.url());
  start_validation(SessionValidationReason::Startup);
  ASSERT_TRUE(wait_for_event("Quillset account status loaded"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(
      has_fields(events_named("Finished Quillset saved-session validation").at(0),
                 {{"auth_state", "Signed in"}, {"user_event", "Restored Quillset session for ada@example.com."}}));
  EXPECT_EQ(store().session_token, token);
  EXPECT_EQ(website.requests(kGetSessionPath).back().authorization, "Bearer " + token);
  EXPECT_EQ(grpc.calls().back().authorization, "Bearer " + token);
}

}  // namespace
}  // namespace quillset_desktop::account::store::testing
