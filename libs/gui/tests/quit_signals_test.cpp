#include <signal.h>

#include <gtest/gtest.h>

#include "quillset/gui/quit_signals.h"

namespace quillset::gui {
namespace {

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

// The dispositions a starter hands over: nohup ignores SIGHUP, a
// non-interactive shell's background job SIGINT, a service manager none.
TEST(QuitSignalsTest, ASignalInheritedAsIgnoredStaysIgnoredAndTheOthersGetTheHandler) {
  const Inherited cases[] = {
      {SIGHUP, SIG_IGN, true},
      {SIGINT, SIG_IGN, true},
      {SIGTERM, SIG_DFL, false},
  };
  for (const auto& inherited : cases) ASSERT_NE(::signal(inherited.signal, inherited.disposition), SIG_ERR);

  quit_on_signals({SIGTERM, SIGINT, SIGHUP}, nullptr);

  for (const auto& inherited : cases) {
    SCOPED_TRACE(sigabbrev_np(inherited.signal));
    const auto now = disposition_of(inherited.signal);
    if (inherited.stays_ignored) {
      EXPECT_EQ(now, SIG_IGN);
    } else {
      EXPECT_NE(now, SIG_IGN);
      EXPECT_NE(now, SIG_DFL);
    }
  }
}

}  // namespace
}  // namespace quillset::gui
