#pragma once
// Signals that ask the program to end (a logout's SIGTERM, a terminal's
// SIGINT or SIGHUP) quit the running application the way its own quit does:
// the event loop ends, the windows close and the program's shutdown runs.
// Called once, as early as possible: from then on these signals no longer
// end the process on their own. A signal the process was started with
// ignored (nohup's SIGHUP) is left ignored, so it does not quit it either.
// One that arrives before the application runs quits it as soon as its event
// loop starts; one that arrives after the loop has ended is ignored, since
// the shutdown is already under way.

#include <initializer_list>

namespace quillset::gui {

// `notice` is told of each signal on the UI thread before the quit, with
// whether the application is running (and so quits) or not (it is ignored).
using QuitSignalNotice = void (*)(int signal, bool quitting);

void quit_on_signals(std::initializer_list<int> signals, QuitSignalNotice notice);

}  // namespace quillset::gui
