#pragma once
// Where the application stands, for the quit signal thread: App::run says
// when its launch callback has returned and when its event loop has ended;
// and the session bus the toolkit's start may launch.

namespace quillset::gui::detail {

class AppCore;

// From here a quit signal quits `core`'s application, on its UI thread.
void quit_signals_application_launched(AppCore& core);
// From here a quit signal is ignored.
void quit_signals_application_ended();

// GLib's spawn hands a child the spawning thread's signal mask, and every
// thread of ours has the quit signals blocked. Where there is no session bus
// address GLib launches a bus (dbus-launch, whose daemon starts the
// accessibility bus), and those outlive us: connected here first, from a
// thread with the mask the process was started with, the bus it launches can
// be asked to end as any other. Where the address is set, nothing.
void connect_session_bus_with_start_mask();

}  // namespace quillset::gui::detail
