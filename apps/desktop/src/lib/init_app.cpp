#include "lib/init_app.h"

#include <memory>
#include <utility>

#include "lib/second_launch_pings.h"
#include "platform_waitlist/store.h"
#include "quillset/gui/entity.h"
#include "quillset/kit/kit.h"
#include "quillset/kit/root.h"
#include "server/client/error.h"
#include "server/store.h"
#include "ui/platform_waitlist_shell/platform_waitlist_shell.h"
#include "ui/theme_catalog/theme_catalog.h"

namespace quillset_desktop {
namespace {

namespace gui = quillset::gui;
using account::store::AccountStore;
using platform_waitlist::PlatformWaitlistStore;
using server::store::ServerStore;
using ui::platform_waitlist_shell::PlatformWaitlistShell;

// The build callback of the main window. The theme goes on before the view
// exists, so that the first frame already has the colours of the window's
// appearance.
gui::AnyView build_main_window_root(gui::Window& window, gui::AppContext& cx, const gui::Entity<AccountStore>& account,
                                    const gui::Entity<PlatformWaitlistStore>& waitlist) {
  ui::theme_catalog::apply_theme_catalog(window, cx);
  window.observe_appearance(ui::theme_catalog::on_window_appearance_changed).detach();
  gui::Entity<PlatformWaitlistShell> shell = PlatformWaitlistShell::create(window, cx, account, waitlist);
  return quillset::kit::root_view(cx, gui::AnyView(shell));
}

// The debug form of a window-opening error, e.g. "NoDisplay".
std::string_view window_error_debug(gui::WindowError error) {
  switch (error) {
    case gui::WindowError::NoDisplay:
      return "NoDisplay";
    case gui::WindowError::Closed:
      return "Closed";
    case gui::WindowError::Quitting:
      return "Quitting";
  }
  return "Unknown";
}

}  // namespace

gui::WindowOptions main_window_options() {
  gui::WindowOptions options;
  options.origin = gui::Point{160, 120};
  options.default_size = gui::Size{720, 460};
  options.minimum_size = gui::Size{600, 400};
  options.title = "Quillset";
  options.titlebar = gui::TitlebarOptions{.transparent = true, .controls_position = gui::Point{9, 9}};
  options.decorations = gui::WindowDecorations::Client;
  options.background = gui::WindowBackground::Transparent;
  options.app_id = std::string(kAppId);
  return options;
}

std::optional<FatalFailure> run_app_callback(LaunchConfig config, platform::single_instance::PingReceiver pings,
                                             gui::AppContext& cx) {
  cx.set_identity(gui::AppIdentity{std::string(kAppId), std::string(kAppName)});
  quillset::kit::init(cx);
  if (auto failure = init_app(std::move(config), std::move(pings), cx)) return failure;
  cx.activate(gui::Activation::IgnoringOtherApps);
  return std::nullopt;
}

std::optional<FatalFailure> init_app(LaunchConfig config, platform::single_instance::PingReceiver pings,
                                     gui::AppContext& cx) {
  // Declared first so that it goes last: the store handles below are released
  // before the launch values that nothing reads.
  LaunchConfig launch = std::move(config);

  // 1. The server async runtime.
  auto runtime = server::store::create_server_runtime();
  if (!runtime) {
    return FatalFailure{std::string(server::store::kRuntimeCreationFailure),
                        server::client::runtime_creation_error(runtime.error()).debug()};
  }

  // 2-4. The stores, kept for the life of the application: past its window,
  // to the end, which may still have a new session to hand to the keyring.
  const AppStores stores = create_app_stores(
      server::store::make_server_store(std::move(launch.server), std::move(*runtime)), std::move(launch.session_store),
      cx);
  cx.keep_until_end(stores.server);
  cx.keep_until_end(stores.account);
  cx.keep_until_end(stores.waitlist);

  // 5. The main window.
  auto window = cx.open_window(main_window_options(), [account = stores.account, waitlist = stores.waitlist](gui::Window& window,
                                                                                            gui::AppContext& cx) {
    return build_main_window_root(window, cx, account, waitlist);
  });
  if (!window) {
    return FatalFailure{std::string(kMainWindowOpenFailure), std::string(window_error_debug(window.error()))};
  }

  // 6. The waitlist follows the account; the first check finds it still checking.
  follow_account_with_waitlist(stores, cx);

  // 7. The saved session is checked before anything else can ask for it.
  stores.account.update(cx, [&](AccountStore& store, gui::Context<AccountStore>& account_cx) {
    store.start_saved_session_validation(account::store::SessionValidationReason::Startup, account_cx);
    account::store::revalidate_on_server_change(stores.server, account_cx.weak_entity(), account_cx).detach();
  });

  // 8. Second launches bring this window to the front.
  cx.spawn([pings = std::move(pings), main_window = *window](gui::AppContext& cx, gui::TaskScope& scope) mutable {
      watch_second_launch_pings(std::move(pings), cx, main_window, scope);
    }).detach();

  // 9. Closing the only window ends the application.
  cx.on_window_closed(quit_when_last_window_closes).detach();

  // 10. The store handles go, then the launch values that nothing reads.
  return std::nullopt;
}

AppStores create_app_stores(ServerStore server, SessionStoreConfig session_store, gui::AppContext& cx) {
  gui::Entity<ServerStore> server_store = cx.new_entity<ServerStore>(std::move(server));
  gui::Entity<AccountStore> account = cx.new_entity<AccountStore>(
      [&](gui::Context<AccountStore>&) { return AccountStore(std::move(session_store), server_store); });
  gui::Entity<PlatformWaitlistStore> waitlist = cx.new_entity<PlatformWaitlistStore>(
      [&](gui::Context<PlatformWaitlistStore>&) { return PlatformWaitlistStore(account, server_store); });
  return AppStores{std::move(server_store), std::move(account), std::move(waitlist)};
}

void follow_account_with_waitlist(const AppStores& stores, gui::AppContext& cx) {
  stores.waitlist.update(cx, [](PlatformWaitlistStore& store, gui::Context<PlatformWaitlistStore>& waitlist_cx) {
    platform_waitlist::join_on_account_change(store, waitlist_cx).detach();
    store.start_platform_waitlist_join(waitlist_cx);
  });
}

void quit_when_last_window_closes(gui::AppContext& cx) {
  if (cx.windows().empty()) cx.quit();
}

}  // namespace quillset_desktop
