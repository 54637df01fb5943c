#include "quillset/gui/quit_signals.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include "quillset/gui/app_context.h"
#include "quit_signals.h"

namespace quillset::gui::detail {
namespace {

// Touched on the UI thread only: GLib runs the signal sources from the
// default main context, which only the UI thread iterates.
AppCore* g_target = nullptr;
QuitSignalNotice g_notice = nullptr;

gboolean on_quit_signal(gpointer data) {
  const int signal = GPOINTER_TO_INT(data);
  if (g_notice != nullptr) g_notice(signal, g_target != nullptr);
  if (g_target == nullptr) return G_SOURCE_CONTINUE;
  // Quitting begins at once, however many signals come and whatever state
  // the windows are in: the application's own end closes them.
  g_target->context().quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void set_quit_signal_target(AppCore* core) { g_target = core; }

void quit_on_signals(std::initializer_list<int> signals, QuitSignalNotice notice) {
  g_notice = notice;
  // The handler is in place as soon as the source exists; the source itself
  // is dispatched once the loop runs.
  for (const int signal : signals) {
    // Whoever started us and left the signal ignored (nohup's SIGHUP, the
    // SIGINT of a job a non-interactive shell puts in the background) meant
    // it not to end us; a handler of ours would undo that.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && (inherited.sa_flags & SA_SIGINFO) == 0 &&
        inherited.sa_handler == SIG_IGN) {
      continue;
    }
    g_unix_signal_add(signal, on_quit_signal, GINT_TO_POINTER(signal));
  }
}

}  // namespace quillset::gui::detail

namespace quillset::gui {

void quit_on_signals(std::initializer_list<int> signals, QuitSignalNotice notice) {
  detail::quit_on_signals(signals, notice);
}

}  // namespace quillset::gui
