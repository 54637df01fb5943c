#pragma once
// Where the application stands, for the quit signal thread: App::run says
// when its launch callback has returned and when its event loop has ended;
// and the session bus, whose loss asks for the quit too.

namespace quillset::gui::detail {

class AppCore;

// From here a quit signal quits `core`'s application, on its UI thread.
void quit_signals_application_launched(AppCore& core);
// From here a quit signal is ignored.
void quit_signals_application_ended();

// The process's one session bus connection, made here before anything else
// makes it, so that its loss begins the quit (QuitCause::SessionBusLost) on
// the UI thread. GLib's spawn hands a child the spawning thread's signal
// mask, and every thread of ours has the quit signals blocked: where there
// is no session bus address GLib launches a bus (dbus-launch, whose daemon
// starts the accessibility bus), and those outlive us, so it connects from a
// thread with the mask the process was started with, and the bus it
// launches can be asked to end as any other.
void connect_session_bus();

}  // namespace quillset::gui::detail
