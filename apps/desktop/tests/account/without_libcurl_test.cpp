// The program's three website requests with a libcurl that cannot be loaded,
// as a user meets it when the library's package is broken: CTest runs this
// binary with LD_LIBRARY_PATH at a folder whose libcurl.so.4 is an empty file.
// The event that ends each request is the only one that says why, so it must
// carry the library and the loader's reason in its `error` field.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "account_by_hand.h"
#include "offline_app_stores.h"
#include "platform_waitlist/store.h"
#include "store_harness.h"

namespace quillset_desktop::account::store::testing {
namespace {

using auth_session::SessionValidationReason;

constexpr std::string_view kCannotLoad = "cannot load libcurl.so.4: ";
// The loader's own words for an empty file in the library's place.
constexpr std::string_view kLoaderReason = "/libcurl.so.4: file too short";

::testing::AssertionResult says_why(const CapturedEvent& event) {
  const std::string error = event.field("error").value_or("");
  if (error.find(kCannotLoad) != std::string::npos && error.find(kLoaderReason) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << '"' << event.message << "\" has error=\"" << error << '"';
}

// Nothing else says it, and not at error level: a library that cannot be
// loaded is a request that fails, which the program reports as a warning.
std::vector<CapturedEvent> errors(const CapturedEvents& events) {
  std::vector<CapturedEvent> found;
  for (const CapturedEvent& event : events.all()) {
    if (event.level == quillset::logging::Level::Error) found.push_back(event);
  }
  return found;
}

using WithoutLibcurl = StoreTest;

TEST_F(WithoutLibcurl, TheSavedSessionCheckSaysWhy) {
  secret("saved-token-7d21");
  keyring().put(kService, "saved-token-7d21");
  make_store();
  start_validation(SessionValidationReason::Startup);
  ASSERT_TRUE(wait_for_event("Finished Quillset saved-session validation"));
  ASSERT_TRUE(settle());

  const auto ended = any_named("Saved Quillset session could not be validated");
  ASSERT_EQ(ended.size(), 1u) << event_log();
  EXPECT_TRUE(says_why(ended[0]));
  EXPECT_EQ(store().auth_state, AuthState(state::auth::Unavailable{"Could not reach Quillset account services"}));
  EXPECT_TRUE(website.requests(kGetSessionPath).empty());
  EXPECT_TRUE(errors(events).empty()) << event_log();
}

TEST_F(WithoutLibcurl, TheCodeExchangeSaysWhy) {
  make_store();
  start_sign_in();
  ASSERT_TRUE(wait_for_event("Quillset sign-in failed"));
  end_flows();
  ASSERT_TRUE(settle());

  const auto worker = any_named("Auth handoff worker failed");
  ASSERT_EQ(worker.size(), 1u) << event_log();
  EXPECT_TRUE(says_why(worker[0]));
  const auto failed = events_named("Quillset sign-in failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(says_why(failed[0]));
  EXPECT_EQ(failed[0].field("error").value_or("").rfind("Auth request failed: ", 0), 0u);
  EXPECT_TRUE(website.requests(kExchangePath).empty());
  EXPECT_TRUE(errors(events).empty()) << event_log();
}

TEST(PlatformWaitlistWithoutLibcurl, TheJoinSaysWhy) {
  CapturedEvents events;
  quillset::gui::testing::HeadlessApp app;
  FakeWebsite website;
  website.answer("POST", platform_waitlist::kWaitlistPath, {204, ""});
  const AppStores stores = quillset_desktop::testing::create_offline_app_stores(website.url(), app.cx());
  follow_account_with_waitlist(stores, app.cx());
  quillset_desktop::testing::set_account(app.cx(), stores.account, state::auth::SignedIn{kUser},
                                         std::string("join-token-40be"));
  ASSERT_TRUE(app.run_until([&] {
    return std::holds_alternative<platform_waitlist::waitlist::Failed>(stores.waitlist.read(app.cx()).state);
  }, std::chrono::seconds(20)));

  const auto failed = events.with_message("Platform waitlist join failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(says_why(failed[0]));
  EXPECT_EQ(website.count(platform_waitlist::kWaitlistPath), 0u);
  EXPECT_TRUE(errors(events).empty()) << errors(events).at(0).message;
}

}  // namespace
}  // namespace quillset_desktop::account::store::testing
