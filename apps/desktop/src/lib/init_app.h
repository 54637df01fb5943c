#pragma once
// The application initialisation: the framework's run callback sets the
// application identity, initialises the component kit and calls init_app,
// which creates the server async runtime, the three stores and the main
// window, wires the stores together, starts the first saved-session check,
// the task that answers second launches and the handler that quits when the
// last window closes.

#include <optional>
#include <string_view>

#include "account/store.h"
#include "lib/launch_config.h"
#include "platform/fatal.h"
#include "platform/single_instance/guard.h"
#include "platform_waitlist/store.h"
#include "server/store.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"
#include "quillset/gui/window_options.h"

namespace quillset_desktop {

// The application id: the platform identity and the main window's id.
inline constexpr std::string_view kAppId = "com.quillset.Desktop";
inline constexpr std::string_view kAppName = "Quillset";

inline constexpr std::string_view kMainWindowOpenFailure = "Failed to open platform waitlist window";

// The main window's options: 720 × 460 at (160, 120), at least 600 × 400,
// titled "Quillset", drawing its own decorations and title bar.
quillset::gui::WindowOptions main_window_options();

// Runs once on the UI thread when the framework has launched. A failure that
// must end the process comes back as a value; the caller then quits the
// application so that the process entry can clean up before it exits.
[[nodiscard]] std::optional<FatalFailure> run_app_callback(LaunchConfig config,
                                                           platform::single_instance::PingReceiver pings,
                                                           quillset::gui::AppContext& cx);

// Steps 1-10 of the initialisation, in their order. Returns a fatal failure
// when the runtime or the main window cannot be created.
[[nodiscard]] std::optional<FatalFailure> init_app(LaunchConfig config, platform::single_instance::PingReceiver pings,
                                                   quillset::gui::AppContext& cx);

// The three stores, each given the handles of the ones before it.
struct AppStores {
  quillset::gui::Entity<server::store::ServerStore> server;
  quillset::gui::Entity<account::store::AccountStore> account;
  quillset::gui::Entity<platform_waitlist::PlatformWaitlistStore> waitlist;
};
AppStores create_app_stores(server::store::ServerStore server, SessionStoreConfig session_store,
                            quillset::gui::AppContext& cx);

// From here on the waitlist follows the account; its first check runs now.
void follow_account_with_waitlist(const AppStores& stores, quillset::gui::AppContext& cx);

// Quits the application once no window is left open.
void quit_when_last_window_closes(quillset::gui::AppContext& cx);

}  // namespace quillset_desktop
