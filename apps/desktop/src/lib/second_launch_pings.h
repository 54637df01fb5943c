#pragma once
// The UI-thread task that answers second launches: each ping the
// single-instance listener forwards brings the application and its main
// window to the front. The task ends when the channel closes (no listener,
// or the listener ended) or quitting begins.

#include "platform/single_instance/guard.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/task.h"
#include "quillset/gui/window.h"

namespace quillset_desktop {

// Waits for the next ping, answers it and waits again, as steps of the chain
// of `scope`. The wait itself blocks one background executor thread (the
// channel has no way to wake the UI thread), so the UI thread never waits.
void watch_second_launch_pings(platform::single_instance::PingReceiver pings, quillset::gui::AppContext& cx,
                               quillset::gui::WindowHandle main_window, const quillset::gui::TaskScope& scope);

}  // namespace quillset_desktop
