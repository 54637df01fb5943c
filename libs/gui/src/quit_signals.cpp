#include "quillset/gui/quit_signals.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "quillset/base/thread_growth.h"
#include "quillset/base/time_slice.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/detail/app_core.h"
#include "quit_signals.h"

namespace quillset::gui::detail {
namespace {

// Shared by the signal thread and the UI thread; never destroyed, since the
// signal thread runs until the process ends.
struct QuitSignalState {
  std::mutex mutex;
  QuitSignalPhase phase = QuitSignalPhase::Starting;
  std::optional<UiPoster> quit_target;  // set while the phase is Running
  QuitSignalHandler handler = nullptr;
  // Written once, before any other thread starts; read without the lock,
  // which a handler may hold for a while.
  std::atomic<bool> mask_saved{false};
  sigset_t mask_before{};
  sigset_t taken{};
};

QuitSignalState& state() {
  static auto* const shared = new QuitSignalState;
  return *shared;
}

std::atomic<pid_t> g_signal_thread{0};

// Only a thread that has the quit signals unblocked can be handed one: the
// one that connects the session bus below, and the bus connection's worker
// that it starts. Both start after quit_on_signals has returned, so the
// signal thread's id is known. The signal goes on to the signal thread,
// which takes one sent to it alone as it takes one sent to the process.
void forward_to_signal_thread(int signal) {
  const int saved = errno;
  if (const pid_t thread = g_signal_thread.load(std::memory_order_acquire); thread > 0) {
    (void)::syscall(SYS_tgkill, ::getpid(), thread, signal);
  }
  errno = saved;
}

// On the signal thread for a signal, on the UI thread for the session bus.
void on_quit_request(QuitCause cause, int signal) {
  QuitSignalState& shared = state();
  // Held through the handler: a handler that ends the process while the
  // application is starting does so before the launch completes, and a
  // quit is never posted to a loop that has ended.
  const std::lock_guard lock(shared.mutex);
  if (shared.handler != nullptr) shared.handler(cause, signal, shared.phase);
  if (shared.phase != QuitSignalPhase::Running || !shared.quit_target) return;
  // Quitting begins at once, however many signals come and whatever state
  // the windows are in: the application's own end closes them.
  shared.quit_target->post([](AppCore& core) {
    {
      const std::lock_guard still(state().mutex);
      if (state().phase != QuitSignalPhase::Running) return;
    }
    core.context().quit();
  });
}

void wait_for_quit_signals(sigset_t signals) {
  g_signal_thread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_release);
  g_signal_thread.notify_all();
  // Woken by a signal, it must get a core soon even at nice 19 next to a busy loop.
  quillset::ask_for_a_short_time_slice();
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&signals, &info);
    if (signal > 0) on_quit_request(QuitCause::Signal, signal);
    // Otherwise EINTR: a stop and continue (SIGSTOP, then SIGCONT) wakes it.
  }
}

// GLib's own answer to a session bus that goes away is a SIGTERM raised on
// the thread that runs the connection's main context, the UI thread, where
// the quit signals are blocked: it would stay pending there for ever. The
// connection tells it here instead, on the UI thread too.
void on_session_bus_closed(GDBusConnection* /*bus*/, gboolean remote_peer_vanished, GError* /*error*/,
                           gpointer /*data*/) {
  // Nothing of ours closes the connection; only its peer's going counts.
  if (remote_peer_vanished) on_quit_request(QuitCause::SessionBusLost, 0);
}

}  // namespace

void quit_signals_application_launched(AppCore& core) {
  const std::lock_guard lock(state().mutex);
  state().quit_target.emplace(core.poster());
  state().phase = QuitSignalPhase::Running;
}

void quit_signals_application_ended() {
  const std::lock_guard lock(state().mutex);
  state().quit_target.reset();
  state().phase = QuitSignalPhase::Ended;
}

void connect_session_bus() {
  // No thread of ours has a thread-default main context here, so the
  // connection tells of its end in the default one: the UI thread's.
  GDBusConnection* bus = nullptr;
  bool connected_from_start_mask = false;
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    const sigset_t started_with = signal_mask_before_quit_signals();
    try {
      std::thread([&bus, started_with] {
        (void)::pthread_sigmask(SIG_SETMASK, &started_with, nullptr);
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      }).join();
      connected_from_start_mask = true;
    } catch (const std::system_error&) {
      // Without the thread it connects (and launches the bus) from here, as
      // the toolkit would anyway.
    }
  }
  if (!connected_from_start_mask) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;  // no session bus, none to lose
  // Kept for the rest of the process: it is the one session bus connection
  // of the process, which the toolkit's accessibility and the keyring use.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(on_session_bus_closed), nullptr);
}

}  // namespace quillset::gui::detail

namespace quillset::gui {

void block_quit_signals(std::initializer_list<int> signals) {
  auto& shared = detail::state();
  sigemptyset(&shared.taken);
  for (const int signal : signals) {
    // Whoever started us and left the signal ignored (nohup's SIGHUP, the
    // SIGINT of a job a non-interactive shell puts in the background) meant
    // it not to end us; taking it would undo that.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && (inherited.sa_flags & SA_SIGINFO) == 0 &&
        inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&shared.taken, signal);
  }
  // Blocked before the handler is in place: a signal in between would run
  // the handler here, before there is a signal thread to hand it to, and be
  // lost. Blocked, it stays pending until the signal thread takes it.
  (void)::pthread_sigmask(SIG_BLOCK, &shared.taken, &shared.mask_before);
  shared.mask_saved.store(true, std::memory_order_release);
  // A handler rather than the default action, for a thread that unblocks
  // them for a moment: the default action would end the process on the spot.
  struct sigaction forward {};
  forward.sa_handler = detail::forward_to_signal_thread;
  forward.sa_flags = SA_RESTART;
  sigfillset(&forward.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&shared.taken, signal) == 1) (void)::sigaction(signal, &forward, nullptr);
  }
}

quillset::Result<void, std::error_code> quit_on_signals(QuitSignalHandler handler) {
  auto& shared = detail::state();
  {
    const std::lock_guard lock(shared.mutex);
    shared.handler = handler;
  }
  const sigset_t taken = shared.taken;
  auto started = quillset::start_detached_thread("quit-signals", [taken] { detail::wait_for_quit_signals(taken); });
  if (!started) {
    // Without the thread nobody would take them: they end the process by
    // their default action again.
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&taken, signal) == 1) (void)::signal(signal, SIG_DFL);
    }
    (void)::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    return started;
  }
  // A thread that keeps the start-up mask hands its signals to this one's id.
  detail::g_signal_thread.wait(0, std::memory_order_acquire);
  return {};
}

void ignore_quit_signals_from_here() { detail::quit_signals_application_ended(); }

sigset_t signal_mask_before_quit_signals() {
  auto& shared = detail::state();
  if (shared.mask_saved.load(std::memory_order_acquire)) return shared.mask_before;
  sigset_t current;
  sigemptyset(&current);
  (void)::pthread_sigmask(SIG_SETMASK, nullptr, &current);
  return current;
}

}  // namespace quillset::gui
