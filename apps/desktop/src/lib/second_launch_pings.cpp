#include "lib/second_launch_pings.h"

#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>

#include "quillset/base/cancellation.h"
#include "quillset/logging/log.h"

namespace quillset_desktop {
namespace {

namespace gui = quillset::gui;
constexpr std::string_view kLogTarget = "quillset_desktop";

struct PingWatch {
  platform::single_instance::PingReceiver pings;
  gui::WindowHandle main_window;
};

void wait_for_next_ping(std::shared_ptr<PingWatch> watch, gui::AppContext& cx, const gui::TaskScope& scope) {
  cx.spawn_background_in(
      scope,
      [watch] {
        // Quitting ends the wait: the listener might never send again.
        const std::stop_callback end_wait(quillset::current_cancellation(),
                                          [ender = watch->pings.ender()] { ender.end(); });
        return watch->pings.recv().has_value();
      },
      [watch](bool pinged, gui::AppContext& cx, gui::TaskScope& scope) {
        if (!pinged) return;  // closed and empty: the task is done
        QLOG_INFO(kLogTarget, "Second launch pinged; foregrounding the main window",
                  field("operation", "single_instance"), field("outcome", "activated"));
        cx.activate(gui::Activation::IgnoringOtherApps);
        // The window may be gone or the application quitting; the next ping
        // is still waited for.
        (void)watch->main_window.update(cx, [](gui::Window& window, gui::AppContext&) { window.activate(); });
        wait_for_next_ping(watch, cx, scope);
      });
}

}  // namespace

void watch_second_launch_pings(platform::single_instance::PingReceiver pings, gui::AppContext& cx,
                               gui::WindowHandle main_window, const gui::TaskScope& scope) {
  wait_for_next_ping(std::make_shared<PingWatch>(PingWatch{std::move(pings), main_window}), cx, scope);
}

}  // namespace quillset_desktop
