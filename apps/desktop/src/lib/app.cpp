#include "lib/app.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <exception>
#include <optional>
#include <utility>

#include "config/env_snapshot.h"
#include "debug/diagnostics.h"
#include "lib/startup_steps.h"
#include "platform/fatal.h"
#include "lib/launch_config.h"
#include "lib/socket_file_guard.h"
#include "lib/standard_descriptors.h"
#include "lib/step_down.h"
#include "platform/single_instance/guard.h"
#include "quillset/base/channel.h"
#include "quillset/base/check.h"
#include "quillset/base/standard_error.h"
#include "quillset/gui/quit_signals.h"
#include "quillset/logging/log.h"

namespace quillset_desktop {
namespace {

void log_quit_request(quillset::gui::QuitCause cause, int signal, bool quitting) {
  const char* outcome = quitting ? "quitting" : "ignored";
  if (cause == quillset::gui::QuitCause::SessionBusLost) {
    // The keyring, the appearance and accessibility went with it.
    QLOG_WARN("quillset_desktop", "Quit requested: the session bus went away", field("operation", "session_bus_lost"),
              field("outcome", outcome));
    return;
  }
  const char* name = sigabbrev_np(signal);
  QLOG_INFO("quillset_desktop", "Quit requested by a signal", field("operation", "quit_signal"),
            field("signal", std::string("SIG") + (name != nullptr ? name : "?")), field("outcome", outcome));
}

// Every fatal end once logging has begun: the lines that led up to the
// failure are written first, as a normal end writes them (end_process). A
// quit signal meanwhile must not turn its status into 0.
[[noreturn]] void end_with_fatal_failure(const FatalFailure& failure) {
  quillset::gui::ignore_quit_signals_from_here();
  debug::diagnostics::flush_logs();
  exit_with_fatal_failure(failure);
}

// A signal, on the signal thread as it arrives: the UI thread may be busy or
// starved for seconds, and a launch in that time must not hand over to a
// copy that is going. The session bus's loss, on the UI thread.
void on_quit_request(quillset::gui::QuitCause cause, int signal, quillset::gui::QuitSignalPhase phase) {
  using quillset::gui::QuitSignalPhase;
  // Once the loop has ended the step-down is done: quitting began before it.
  if (phase == QuitSignalPhase::Ended) {
    log_quit_request(cause, signal, false);
    return;
  }
  // The step-down before the notice: on a starved core the thread may get
  // only a moment once it wakes, and formatting the line can wait.
  step_down();
  log_quit_request(cause, signal, true);
  // Before the application has finished launching nothing runs whose loss
  // loses data, and its loop may be long in coming: the process ends here,
  // as the normal end ends it.
  if (phase == QuitSignalPhase::Starting) end_process(0);
}

}  // namespace

int run_desktop_app() {
  namespace single_instance = platform::single_instance;

  // Before anything opens a file: a closed standard descriptor would be
  // handed to the log file or a socket.
  make_standard_descriptors_safe();
  // Before any thread starts, and before anything writes there: from here no
  // write to standard error waits for its reader, a library's neither.
  quillset::give_standard_error_a_description_of_its_own();
  // An exception that escapes a thread says what it was before the abort.
  quillset::install_terminate_handler();

  // Read while this is the only thread: the secrets then leave the
  // environment, which every program started from here on gets, the browser
  // and what GLib starts for us (a session bus it launches, which starts the
  // accessibility bus), some of which outlive us. Later, unsetenv would race
  // with the getenv of the threads that start next (the log writer, the
  // signal thread).
  const EnvSnapshot launch_env = EnvSnapshot::from_process();
  remove_secrets_from_process_environment();

  // A logout, a service manager or a terminal asks the program to end with
  // these: it then ends as closing its window ends it, from here on. One we
  // were started with ignored (nohup) stays ignored. Blocked before any other
  // thread starts (the log writer is the first), so that each inherits the
  // block and only the signal thread takes them.
  quillset::gui::block_quit_signals({SIGTERM, SIGINT, SIGHUP});

  // Logging first, so that everything after it can log; the feed handle is
  // kept until the end although nothing reads it.
  std::optional<debug::diagnostics::DebugEventFeed> feed = debug::diagnostics::init_logging();

  // Taken from here, when the handler's notice and its end can reach the log
  // file; one that came during the set-up is taken now.
  if (auto taken = quillset::gui::quit_on_signals(on_quit_request); !taken) {
    end_with_fatal_failure(FatalFailure{"failed to spawn thread", taken.error().message()});
  }

  detail::install_tls_crypto_provider();

  LaunchConfig config = launch_config_from_env(launch_env);

  auto [ping_sender, ping_receiver] = quillset::make_channel<single_instance::Ping>();

  const RawPath socket_path = single_instance::socket_path(config.settings_dir);
  const RawPath lock_path = single_instance::lock_path(config.settings_dir);
  // A quit signal from here on waits for the guard's outcome, so that a
  // socket it bound is removed before the process ends.
  expect_step_down();
  auto guard = single_instance::run_single_instance_guard(socket_path, lock_path, std::move(ping_sender));
  if (!guard) end_with_fatal_failure(FatalFailure{std::string(guard.error().display()), guard.error().reason});
  arm_step_down(SocketFileGuard(socket_path, lock_path,
                                guard->outcome == single_instance::GuardOutcome::Bound
                                    ? single_instance::socket_file_id(socket_path)
                                    : std::nullopt),
                std::move(guard->listener));
  switch (guard->outcome) {
    case single_instance::GuardOutcome::AnotherCopyAnswered:
      // The running copy comes to the front; this one never starts the UI
      // framework and leaves the socket file to its owner.
      return 0;
    case single_instance::GuardOutcome::Bound:
    case single_instance::GuardOutcome::Unavailable:
      break;
  }
  std::optional<FatalFailure> failure;
  try {
    // Once quitting begins this is no longer the running copy: a launch from
    // then on opens a window of its own instead of pinging one that is going.
    failure = detail::run_ui_framework(std::move(config), std::move(ping_receiver), step_down);
  } catch (const std::exception& error) {
    failure = FatalFailure{"UI framework failed", error.what()};
  } catch (...) {
    failure = FatalFailure{"UI framework failed", "unknown exception"};
  }

  step_down();
  feed.reset();
  if (failure) end_with_fatal_failure(*failure);
  // The queued lines are written by end_process, which main calls next.
  return 0;
}

void end_process(int status) {
  // The writers are never stopped (lines may come until the very end), so the
  // end waits for what is queued: the file's, and standard error's for 100 ms
  // at most. No stdio flush: the program writes nothing through stdio, and
  // a library's thread stuck in a write to standard error would hold its
  // lock for as long as that write waits.
  debug::diagnostics::flush_logs();
  std::_Exit(status);
}

}  // namespace quillset_desktop
