#pragma once
// The application a quit signal quits: set by App::run while its event loop runs.

#include "quillset/gui/quit_signals.h"

namespace quillset::gui::detail {

class AppCore;

void set_quit_signal_target(AppCore* core);
void quit_on_signals(std::initializer_list<int> signals, QuitSignalNotice notice);

}  // namespace quillset::gui::detail
