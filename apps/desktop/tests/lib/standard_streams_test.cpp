// The program started with unusual standard descriptors: a standard error
// whose reader has gone, or descriptors 0-2 closed. It must run as usual,
// write each line once to the daily file, and clean up its socket. Each case
// runs the real program (exit status, socket) and the entry probe, the same
// entry followed by a flush of the file's queue (the lines in the file), on
// the test's Xvfb display, and closes the window to end the run.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quillset/base/testing/read_file.h"
#include "../support/subprocess.h"
#include "../support/x11_close_window.h"
#include "quillset/gui/testing/xvfb_display.h"
#include "platform/single_instance/guard.h"
#include "quillset/logging/rolling_file.h"

namespace {

namespace fs = std::filesystem;
using quillset_desktop::testing::TempDir;

enum class Stream {
  DevNull,     // an ordinary /dev/null
  Closed,      // not open at all
  DeadPipe,    // a pipe whose read end is closed before the program starts
  DeadSocket,  // a stream socket whose peer is closed before the program starts
};

// Runs `program` with descriptors 0-2 as given; the raw wait status.
int run_with_streams(std::string program, const std::array<Stream, 3>& streams,
                     const std::map<std::string, std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> to_close;
  for (int fd = 0; fd < 3; ++fd) {
    switch (streams[static_cast<std::size_t>(fd)]) {
      case Stream::DevNull:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::Closed:
        posix_spawn_file_actions_addclose(&actions, fd);
        break;
      case Stream::DeadPipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        ::close(ends[0]);
        posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
        to_close.push_back(ends[1]);
        break;
      }
      case Stream::DeadSocket: {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
        ::close(ends[0]);
        posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
        to_close.push_back(ends[1]);
        break;
      }
    }
  }
  const quillset_desktop::testing::SpawnEnvironment environment(env);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.envp());
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : to_close) ::close(fd);
  if (spawned != 0) return -1;
  // The run ends when its window is closed; a window that never shows is
  // left to the status check below.
  if (auto it = env.find("DISPLAY"); it != env.end()) {
    if (!quillset_desktop::testing::close_window_of(pid, it->second, std::chrono::seconds(30))) ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

using quillset::testing::read_file;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class StandardStreams : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove(m_socket, ignored);
  }

  void SetUp() override { ASSERT_FALSE(quillset::gui::testing::ensure_xvfb_display().empty()) << "Xvfb did not start"; }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> values = {{"QUILLSET_PLYX_SETTINGS_PATH", m_dir / "settings.json"},
            {"NO_COLOR", "1"},
            {"QUILLSET_PLYX_KEYRING_STORE", "mock"},
            {"DISPLAY", quillset::gui::testing::ensure_xvfb_display()},
            {"GDK_BACKEND", "x11"},
            // No session bus: nothing to export the window to, and nothing
            // for GLib to autolaunch.
            {"GTK_A11Y", "none"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillset-test-no-bus"}};
    return values;
  }
  std::string day_file() const {
    return m_dir / ("logs/" + quillset::logging::daily_log_file_name("quillset-desktop.log",
                                                                    std::chrono::system_clock::now()));
  }

  // Runs the program and the entry probe and checks what every start must
  // give: a normal exit with status 0, the socket file removed at the end,
  // and the start-up lines once each in the day's file.
  void expect_normal_run(const std::array<Stream, 3>& streams) {
    for (const char* program : {QUILLSET_DESKTOP, ENTRY_PROBE}) {
      SCOPED_TRACE(program);
      std::error_code ignored;
      fs::remove_all(m_dir / "logs", ignored);
      const int status = run_with_streams(program, streams, env());
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_FALSE(fs::exists(m_socket));
    }
    const std::string file = read_file(day_file());
    EXPECT_EQ(count_of(file, ": Desktop Plyx tracing initialized operation=\"diagnostics_init\""), 1U) << file;
    EXPECT_EQ(count_of(file, ": Single-instance socket bound operation=\"single_instance_bind\" socket=" + m_socket +
                                 "\n"),
              1U)
        << file;
  }

  TempDir m_dir;
  const std::string m_socket = quillset_desktop::platform::single_instance::socket_path(m_dir.path());
};

TEST_F(StandardStreams, AStandardErrorWhoseReaderHasGoneEndsNothing) {
  struct Case {
    const char* name;
    Stream err;
  };
  const Case cases[] = {
      {"pipe", Stream::DeadPipe},
      {"stream socket", Stream::DeadSocket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_normal_run({Stream::DevNull, Stream::DevNull, c.err});
  }
}

TEST_F(StandardStreams, ClosedStandardDescriptorsDoNotBecomeTheLogFile) {
  struct Case {
    const char* name;
    std::array<Stream, 3> streams;
  };
  const Case cases[] = {
      {"2>&-", {Stream::DevNull, Stream::DevNull, Stream::Closed}},
      {"1>&- 2>&-", {Stream::DevNull, Stream::Closed, Stream::Closed}},
      {"0<&- 1>&- 2>&-", {Stream::Closed, Stream::Closed, Stream::Closed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_normal_run(c.streams);
  }
}

}  // namespace
