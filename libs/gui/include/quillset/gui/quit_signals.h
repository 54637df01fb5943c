#pragma once
// Signals that ask the program to end (a logout's SIGTERM, a terminal's
// SIGINT or SIGHUP), taken on a thread of their own the moment they arrive,
// whatever the UI thread is doing: a busy or starved UI loop (a loaded
// machine, the program at nice 19) must not delay what the program does
// about them, such as giving up the single-instance socket at once.
//
// Two steps. block_quit_signals, once, before any other thread starts: the
// signals are blocked in the calling thread, so every thread started later
// inherits the block and no thread but the signal thread ever takes one
// (their handler, for a thread that unblocks one, hands it on to the signal
// thread). A signal the process was started with ignored (nohup's SIGHUP) is
// left ignored and unblocked, so it does not quit it either. Then
// quit_on_signals, once the handler can do its work (the program's logging
// is set up): it starts the signal thread, which takes a signal that came in
// between at once.
//
// The session bus going away (the desktop session ended, its bus daemon
// died) asks for the quit as a quit signal does, through the same handler:
// GLib's own answer to it, a SIGTERM raised on the UI thread, would stay
// blocked there.

#include <signal.h>

#include <initializer_list>
#include <system_error>

#include "quillset/base/result.h"

namespace quillset::gui {

// Where the application stands when a quit signal arrives.
enum class QuitSignalPhase {
  Starting,  // no application has finished launching yet (App::run's callback has not returned)
  Running,   // its event loop runs: it quits once the handler returns
  Ended,     // its event loop has ended: the shutdown is under way, the signal is ignored
};

// What asks the program to end from outside its window.
enum class QuitCause {
  Signal,          // a quit signal, on the signal thread
  SessionBusLost,  // the session bus went away, on the UI thread (`signal` is 0)
};

// Runs for each request. While it runs, the phase does not change: no
// application finishes launching and no loop ends, so a handler may end the
// process when the phase is Starting.
using QuitSignalHandler = void (*)(QuitCause cause, int signal, QuitSignalPhase phase);

void block_quit_signals(std::initializer_list<int> signals);

// Returns once the signal thread runs. Fails only when it cannot be
// started; the signals then get their default action again (they end the
// process), unblocked, save those inherited as ignored.
[[nodiscard]] quillset::Result<void, std::error_code> quit_on_signals(QuitSignalHandler handler);

// The process ends by itself from here (a fatal failure, with a status of
// its own): the phase is Ended, so a quit signal that comes meanwhile is
// handed over as one to ignore and does not end it with another status.
// Waits for a handler that is running.
void ignore_quit_signals_from_here();

// The signal mask the process had before block_quit_signals blocked the quit
// signals (the calling thread's own mask when they were not blocked): the mask a
// program started from here is given, so that it can be asked to end too.
sigset_t signal_mask_before_quit_signals();

}  // namespace quillset::gui
