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

// Runs on the signal thread for each signal. While it runs, the phase does
// not change: no application finishes launching and no loop ends, so a
// handler may end the process when the phase is Starting.
using QuitSignalHandler = void (*)(int signal, QuitSignalPhase phase);

void block_quit_signals(std::initializer_list<int> signals);

// Fails only when the signal thread cannot be started; the signals are then
// unblocked again and keep their dispositions.
[[nodiscard]] quillset::Result<void, std::error_code> quit_on_signals(QuitSignalHandler handler);

// The signal mask the process had before block_quit_signals blocked the quit
// signals (the calling thread's own mask when they were not blocked): the mask a
// program started from here is given, so that it can be asked to end too.
sigset_t signal_mask_before_quit_signals();

}  // namespace quillset::gui
