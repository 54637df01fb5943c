// The application initialisation where the window cannot be opened (an
// application without a display): the failure comes back as the fatal text
// with the framework's error, after the stores exist and before anything is
// wired or started.
#include <gtest/gtest.h>

#include "lib/init_app.h"
#include "quillset/gui/testing/headless_app.h"
#include "quillset/logging/testing/captured_events.h"

namespace quillset_desktop {
namespace {

namespace gui = quillset::gui;

LaunchConfig mock_launch_config() {
  return launch_config_from_env(
      EnvSnapshot{{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", "init-app-seed"},
                  {"QUILLSET_PLYX_API_ENDPOINT", "http://localhost:50051"}, {"QUILLSET_PLYX_SETTINGS_PATH", "s.json"}});
}

TEST(InitApp, AWindowThatCannotOpenIsFatalBeforeAnythingStarts) {
  quillset::logging::testing::CapturedEvents events;
  gui::testing::HeadlessApp app;
  auto [sender, receiver] = quillset::make_channel<platform::single_instance::Ping>();

  const auto failure = init_app(mock_launch_config(), std::move(receiver), app.cx());

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text, "Failed to open platform waitlist window");
  EXPECT_EQ(failure->error, "NoDisplay");
  // No validation, no join and no ping task were started, now or later.
  EXPECT_TRUE(app.run_until_background_settled());
  app.run_pending();
  EXPECT_TRUE(events.with_message("Started Quillset saved-session validation").empty());
  EXPECT_TRUE(events.with_message("Started platform waitlist join").empty());
  EXPECT_FALSE(sender.send(platform::single_instance::Ping{})) << "the ping receiver was released";
}

TEST(InitApp, TheMainWindowOpensAsTheProgramDrawsIt) {
  const gui::WindowOptions options = main_window_options();
  EXPECT_EQ(options.default_size, (gui::Size{720, 460}));
  EXPECT_EQ(options.minimum_size, (gui::Size{600, 400}));
  EXPECT_EQ(options.origin, (gui::Point{160, 120}));
  EXPECT_EQ(options.title, "Quillset");
  ASSERT_TRUE(options.titlebar.has_value());
  EXPECT_TRUE(options.titlebar->transparent);
  EXPECT_EQ(options.titlebar->controls_position, (gui::Point{9, 9}));
  EXPECT_EQ(options.decorations, gui::WindowDecorations::Client);
  EXPECT_EQ(options.background, gui::WindowBackground::Transparent);
  EXPECT_EQ(options.app_id, kAppId);
}

}  // namespace
}  // namespace quillset_desktop
