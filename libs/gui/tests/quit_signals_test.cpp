// Each case blocks signals and starts the signal thread, which is for the
// life of the process: one process per case.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "quillset/gui/quit_signals.h"

namespace quillset::gui {
namespace {

using namespace std::chrono_literals;

struct Inherited {
  int signal;
  void (*disposition)(int);
  bool stays_ignored;
};

void (*disposition_of(int signal))(int) {
  struct sigaction current {};
  EXPECT_EQ(::sigaction(signal, nullptr, &current), 0);
  return current.sa_handler;
}

bool blocked_here(int signal) {
  sigset_t mask;
  EXPECT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  return sigismember(&mask, signal) == 1;
}

// The dispositions a starter hands over: nohup ignores SIGHUP, a
// non-interactive shell's background job SIGINT, a service manager none.
TEST(QuitSignalsTest, ASignalInheritedAsIgnoredStaysIgnoredAndTheOthersAreTakenByTheSignalThread) {
  const Inherited cases[] = {
      {SIGHUP, SIG_IGN, true},
      {SIGINT, SIG_IGN, true},
      {SIGTERM, SIG_DFL, false},
  };
  for (const auto& inherited : cases) ASSERT_NE(::signal(inherited.signal, inherited.disposition), SIG_ERR);

  block_quit_signals({SIGTERM, SIGINT, SIGHUP});
  ASSERT_TRUE(quit_on_signals(nullptr));

  const sigset_t before = signal_mask_before_quit_signals();
  for (const auto& inherited : cases) {
    SCOPED_TRACE(sigabbrev_np(inherited.signal));
    EXPECT_EQ(sigismember(&before, inherited.signal), 0) << "a program we start gets it unblocked";
    if (inherited.stays_ignored) {
      EXPECT_EQ(disposition_of(inherited.signal), SIG_IGN);
      EXPECT_FALSE(blocked_here(inherited.signal));
    } else {
      EXPECT_NE(disposition_of(inherited.signal), SIG_IGN);
      EXPECT_NE(disposition_of(inherited.signal), SIG_DFL) << "a thread that unblocks it must not die of it";
      EXPECT_TRUE(blocked_here(inherited.signal));
    }
  }
}

struct Received {
  int signal = 0;
  QuitSignalPhase phase = QuitSignalPhase::Ended;
  std::thread::id thread;
};
std::promise<Received> g_received;

// The UI thread waits on something that never comes by itself (as a UI loop
// that is busy or starved never gets to a signal source): the signal still
// reaches the handler, on a thread of its own.
TEST(QuitSignalsTest, ASignalReachesTheHandlerWhileTheCallingThreadIsBlocked) {
  block_quit_signals({SIGTERM});
  ASSERT_TRUE(quit_on_signals([](int signal, QuitSignalPhase phase) {
    g_received.set_value(Received{signal, phase, std::this_thread::get_id()});
  }));
  auto received = g_received.get_future();

  std::thread sender([] { ::kill(::getpid(), SIGTERM); });
  // A bound only: the wait is for the handler.
  const bool reached = received.wait_for(60s) == std::future_status::ready;
  sender.join();
  ASSERT_TRUE(reached);
  const Received got = received.get();
  EXPECT_EQ(got.signal, SIGTERM);
  EXPECT_EQ(got.phase, QuitSignalPhase::Starting) << "no application has launched";
  EXPECT_NE(got.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace quillset::gui
