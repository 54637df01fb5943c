// Each case blocks signals and starts the signal thread, which is for the
// life of the process: one process per case.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "quillset/gui/app.h"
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

void receive(QuitCause /*cause*/, int signal, QuitSignalPhase phase) {
  g_received.set_value(Received{signal, phase, std::this_thread::get_id()});
}

// A bound only: the wait is for the handler.
bool handler_reached(std::future<Received>& received) {
  return received.wait_for(60s) == std::future_status::ready;
}

// The UI thread waits on something that never comes by itself (as a UI loop
// that is busy or starved never gets to a signal source): the signal still
// reaches the handler, on a thread of its own.
TEST(QuitSignalsTest, ASignalReachesTheHandlerWhileTheCallingThreadIsBlocked) {
  block_quit_signals({SIGTERM});
  ASSERT_TRUE(quit_on_signals(receive));
  auto received = g_received.get_future();

  std::thread sender([] { ::kill(::getpid(), SIGTERM); });
  const bool reached = handler_reached(received);
  sender.join();
  ASSERT_TRUE(reached);
  const Received got = received.get();
  EXPECT_EQ(got.signal, SIGTERM);
  EXPECT_EQ(got.phase, QuitSignalPhase::Starting) << "no application has launched";
  EXPECT_NE(got.thread, std::this_thread::get_id());
}

// A thread that keeps the start-up mask (the session bus connection's) and
// is handed a signal of its own the moment the signal thread has started:
// the signal goes on to the signal thread, whose id is known by then.
TEST(QuitSignalsTest, ASignalToAThreadWithTheStartUpMaskRightAfterTheStartReachesTheHandler) {
  block_quit_signals({SIGTERM});
  // Running already, so that it sends the moment the start returns.
  std::atomic<bool> started{false};
  std::thread started_with_the_start_mask([&started] {
    const sigset_t started_with = signal_mask_before_quit_signals();
    ::pthread_sigmask(SIG_SETMASK, &started_with, nullptr);
    while (!started.load()) {
    }
    ::raise(SIGTERM);  // to this thread alone
  });
  ASSERT_TRUE(quit_on_signals(receive));
  started.store(true);
  auto received = g_received.get_future();
  const bool reached = handler_reached(received);
  started_with_the_start_mask.join();
  ASSERT_TRUE(reached) << "the signal was dropped";
  EXPECT_EQ(received.get().signal, SIGTERM);
}

// Where the program ends by itself with a status of its own (a start-up
// failure's 101), a quit signal meanwhile comes as one to ignore: a handler
// that ends the process while it is starting would end it with 0.
void expect_a_signal_to_ignore_after(void (*ends_by_itself)()) {
  block_quit_signals({SIGTERM});
  ASSERT_TRUE(quit_on_signals(receive));
  auto received = g_received.get_future();
  ASSERT_NO_FATAL_FAILURE(ends_by_itself());
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(handler_reached(received));
  EXPECT_EQ(received.get().phase, QuitSignalPhase::Ended);
}

TEST(QuitSignalsTest, ASignalOnceTheApplicationFoundNoDisplayIsOneToIgnore) {
  expect_a_signal_to_ignore_after([] {
    // No display, and a bus address that leads nowhere: nothing starts.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillset-test-bus", 1);
    App app(nullptr);
    auto ran = app.run([](AppContext&) { ADD_FAILURE() << "launched without a display"; });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), AppError::NoDisplay);
  });
}

TEST(QuitSignalsTest, ASignalOnceTheProgramEndsByItselfIsOneToIgnore) {
  expect_a_signal_to_ignore_after([] { ignore_quit_signals_from_here(); });
}

}  // namespace
}  // namespace quillset::gui
