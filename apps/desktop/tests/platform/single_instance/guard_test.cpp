#include "platform/single_instance/guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/subprocess.h"
#include "lib/socket_file_guard.h"
#include "quillset/logging/testing/captured_events.h"

namespace {

namespace fs = std::filesystem;
using namespace quillset_desktop::platform::single_instance;
using quillset::logging::Level;
using quillset::logging::testing::CapturedEvents;
using quillset_desktop::testing::Child;
using quillset_desktop::testing::run_process;
using quillset_desktop::testing::TempDir;

const std::string kBound = "Single-instance socket bound";
const std::string kNotBound = "Could not bind single-instance socket; continuing without the guard";
const std::string kAlreadyRunning = "Another Quillset instance is running; activating it and exiting";

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects to the listener at `path` without blocking until its backlog is
// full; the connections go into `kept`.
void fill_backlog(const std::string& path, std::vector<int>& kept) {
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      return;
    }
    kept.push_back(fd);
  }
}

// A socket path of this test's own (keyed by a fresh settings directory),
// with whatever the test leaves there removed at the end.
class GuardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  // Ends a listener thread of this process: without a receiver, the next
  // connection makes it stop.
  void stop_listener() {
    const int fd = connect_to(m_path);
    if (fd >= 0) ::close(fd);
  }

  TempDir m_settings_dir;
  const std::string m_path = socket_path(m_settings_dir.path());
  const std::string m_lock = lock_path(m_settings_dir.path(), std::nullopt);
};

// A listening socket of this process at `path`.
int listen_at(const std::string& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(GuardTest, BindsOverAStaleSocketAndTurnsConnectionsIntoPings) {
  {
    // A copy that ended without cleaning up: the file stays, nobody listens.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_path.data(), m_path.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(m_path));
  }
  CapturedEvents events;
  auto [sender, receiver] = quillset::make_channel<Ping>();
  const auto outcome = run_single_instance_guard(m_path, m_lock, std::move(sender));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outcome, GuardOutcome::Bound);

  const auto bound = events.with_message(kBound);
  ASSERT_EQ(bound.size(), 1U);
  EXPECT_EQ(bound[0].level, Level::Info);
  EXPECT_EQ(bound[0].target, "quillset_desktop::platform::single_instance");
  EXPECT_EQ(bound[0].field_names(), (std::vector<std::string>{"operation", "socket"}));
  EXPECT_EQ(bound[0].field("operation"), "single_instance_bind");
  EXPECT_EQ(bound[0].field("socket"), m_path);

  struct stat info {};
  ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  for (int i = 0; i < 2; ++i) {
    const int fd = connect_to(m_path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(receiver.recv().has_value());
  }
  receiver.reset();
  stop_listener();
}

TEST_F(GuardTest, AStoppedListenerEndsAndClosesThePingChannel) {
  auto [sender, receiver] = quillset::make_channel<Ping>();
  auto guarded = run_single_instance_guard(m_path, m_lock, std::move(sender));
  ASSERT_TRUE(guarded);
  ASSERT_EQ(guarded->outcome, GuardOutcome::Bound);
  guarded->listener.stop();
  guarded->listener.stop();  // a second stop changes nothing
  // The thread ended as on any accept failure: its sender went with it.
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_LT(connect_to(m_path), 0) << "the socket still takes connections";
}

TEST_F(GuardTest, SecondGuardHandsOverToTheFirst) {
  auto [first_sender, first_receiver] = quillset::make_channel<Ping>();
  ASSERT_EQ(run_single_instance_guard(m_path, m_lock, std::move(first_sender))->outcome, GuardOutcome::Bound);

  CapturedEvents events;
  auto [second_sender, second_receiver] = quillset::make_channel<Ping>();
  const auto outcome = run_single_instance_guard(m_path, m_lock, std::move(second_sender));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outcome, GuardOutcome::AnotherCopyAnswered);
  EXPECT_TRUE(first_receiver.recv().has_value());
  // The second copy's channel is closed unused, and the file stays with its owner.
  EXPECT_EQ(second_receiver.recv(), std::nullopt);
  EXPECT_TRUE(fs::exists(m_path));

  const auto handed_over = events.with_message(kAlreadyRunning);
  ASSERT_EQ(handed_over.size(), 1U);
  EXPECT_EQ(handed_over[0].level, Level::Info);
  EXPECT_EQ(handed_over[0].target, "quillset_desktop");
  EXPECT_EQ(handed_over[0].field_names(), (std::vector<std::string>{"operation", "outcome"}));
  EXPECT_EQ(handed_over[0].field("operation"), "single_instance");
  EXPECT_EQ(handed_over[0].field("outcome"), "already_running");
  EXPECT_TRUE(events.with_message(kBound).empty());

  first_receiver.reset();
  stop_listener();
}

TEST_F(GuardTest, DirectoryAtThePathLeavesTheProgramUnguarded) {
  ASSERT_TRUE(fs::create_directory(m_path));
  std::ofstream(m_path + "/keep") << "x";
  CapturedEvents events;
  auto [sender, receiver] = quillset::make_channel<Ping>();
  const auto outcome = run_single_instance_guard(m_path, m_lock, std::move(sender));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outcome, GuardOutcome::Unavailable);
  EXPECT_EQ(receiver.recv(), std::nullopt);  // the ping task would end at once

  const auto warned = events.with_message(kNotBound);
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].level, Level::Warn);
  EXPECT_EQ(warned[0].target, "quillset_desktop::platform::single_instance");
  EXPECT_EQ(warned[0].field_names(), (std::vector<std::string>{"operation", "socket", "error"}));
  EXPECT_EQ(warned[0].field("socket"), m_path);
  EXPECT_EQ(warned[0].field("error"), "Address already in use");
  EXPECT_TRUE(fs::is_directory(m_path));
}

// A Unix connect is queued on the listener's backlog without the listener
// doing anything, so a copy of ours that is stopped or stuck but still
// listens (its listener never accepts) is taken as running; only a backlog
// that is full refuses the connection, and then the path is taken over.
TEST_F(GuardTest, AListenerIsAnotherCopyUntilItsBacklogIsFull) {
  struct Case {
    const char* name;
    bool fill_backlog;
    GuardOutcome outcome;
  };
  for (const Case& c : {Case{"never accepts", false, GuardOutcome::AnotherCopyAnswered},
                       Case{"backlog full", true, GuardOutcome::Bound}}) {
    SCOPED_TRACE(c.name);
    const int listener = listen_at(m_path, 0);
    ASSERT_GE(listener, 0);
    std::vector<int> kept;
    if (c.fill_backlog) {
      ASSERT_NO_FATAL_FAILURE(fill_backlog(m_path, kept));
    }

    CapturedEvents events;
    auto [sender, receiver] = quillset::make_channel<Ping>();
    const auto outcome = run_single_instance_guard(m_path, m_lock, std::move(sender));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->outcome, c.outcome);
    const auto taken_over = events.with_message("The single-instance path does not hold a socket of ours; taking it over");
    if (c.fill_backlog) {
      ASSERT_EQ(taken_over.size(), 1U);
      EXPECT_EQ(taken_over[0].field("found"), "socket_backlog_full");
      receiver.reset();
      stop_listener();
    } else {
      EXPECT_TRUE(taken_over.empty());
      EXPECT_EQ(receiver.recv(), std::nullopt);  // handed over: its channel is closed unused
    }
    for (const int fd : kept) ::close(fd);
    ::close(listener);
    std::error_code ignored;
    fs::remove(m_path, ignored);
  }
}

TEST_F(GuardTest, AListenerOfAnotherUserIsNotAnotherCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Someone else took the predictable name first.
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_path.data(), m_path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
      ::_exit(2);
    }
    ::chmod(m_path.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  auto [sender, receiver] = quillset::make_channel<Ping>();
  const auto outcome = run_single_instance_guard(m_path, m_lock, std::move(sender));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(outcome);
  // As root the stranger's file can be replaced; any other user runs unguarded.
  EXPECT_EQ(outcome->outcome, GuardOutcome::Bound);
  receiver.reset();
  stop_listener();
}

TEST_F(GuardTest, SocketFileGuardRemovesThePathOnRelease) {
  const int listener = listen_at(m_path, 1);
  ASSERT_GE(listener, 0);
  {
    quillset_desktop::SocketFileGuard guard(m_path, m_lock, socket_file_id(m_path));
    quillset_desktop::SocketFileGuard moved(std::move(guard));
    guard.release();  // released the moved-from one: nothing happens
    EXPECT_TRUE(fs::exists(m_path));
  }
  EXPECT_FALSE(fs::exists(m_path));
  ::close(listener);
  quillset_desktop::SocketFileGuard missing(m_path, m_lock, SocketFileId{1, 1});
  missing.release();  // no file: the error is ignored
}

TEST_F(GuardTest, SocketFileGuardLeavesAFileThatIsNotTheOneItBound) {
  const std::string moved_away = m_settings_dir / "ours.sock";
  struct Case {
    const char* name;
    bool bound_anything;
  };
  for (const Case& c : {Case{"another socket took the path", true}, Case{"this copy bound nothing", false}}) {
    SCOPED_TRACE(c.name);
    const int ours = listen_at(m_path, 1);
    ASSERT_GE(ours, 0);
    const auto bound = c.bound_anything ? socket_file_id(m_path) : std::nullopt;
    // Renamed, not removed, so that its inode cannot come back for the new file.
    ASSERT_EQ(::rename(m_path.c_str(), moved_away.c_str()), 0);
    const int theirs = listen_at(m_path, 1);
    ASSERT_GE(theirs, 0);
    const auto theirs_id = socket_file_id(m_path);
    quillset_desktop::SocketFileGuard(m_path, m_lock, bound).release();
    EXPECT_EQ(socket_file_id(m_path), theirs_id);
    ::close(ours);
    ::close(theirs);
    fs::remove(moved_away);
    fs::remove(m_path);
  }
}

TEST_F(GuardTest, TheLockLivesWhereOnlyThisUserCanWrite) {
  const std::string runtime = m_settings_dir / "run";
  ASSERT_TRUE(fs::create_directory(runtime));
  const std::string in_runtime = runtime + "/" + fs::path(m_path).stem().string() + ".lock";
  const std::string beside_settings = m_settings_dir / "single-instance.lock";
  struct Case {
    const char* name;
    mode_t mode;
    std::optional<std::string> runtime_dir;
    std::string expected;
  };
  const Case cases[] = {
      {"runtime directory of ours, 0700", 0700, runtime, in_runtime},
      {"the same with a trailing slash", 0700, runtime + "/", in_runtime},
      {"runtime directory open to others", 0755, runtime, beside_settings},
      {"runtime directory relative", 0700, "run", beside_settings},
      {"runtime directory missing", 0700, runtime + "/gone", beside_settings},
      {"no runtime directory", 0700, std::nullopt, beside_settings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    EXPECT_EQ(lock_path(m_settings_dir.path(), c.runtime_dir), c.expected);
  }

  // The guard leaves nothing of its own in /tmp but the socket.
  const std::string old_lock = "/tmp/" + fs::path(m_path).stem().string() + ".lock";
  auto [sender, receiver] = quillset::make_channel<Ping>();
  ASSERT_EQ(run_single_instance_guard(m_path, m_lock, std::move(sender))->outcome, GuardOutcome::Bound);
  EXPECT_TRUE(fs::is_regular_file(m_lock));
  EXPECT_FALSE(fs::exists(old_lock));
  receiver.reset();
  stop_listener();
}

// ---- real processes: the probe is the first copy, the program the later ones ----

TEST_F(GuardTest, EachLaterLaunchExitsZeroAndPingsTheFirstCopy) {
  // Three launches, then one more connection of the test's own to let it end.
  Child first(SINGLE_INSTANCE_PROBE, {m_settings_dir.path(), "4"}, {});
  ASSERT_EQ(first.read_line(), "bound " + m_path);
  const std::map<std::string, std::string> env{
      {"QUILLSET_PLYX_SETTINGS_PATH", m_settings_dir / "settings.json"}, {"NO_COLOR", "1"}};
  for (int launch = 1; launch <= 3; ++launch) {
    SCOPED_TRACE(launch);
    const auto later = run_process(QUILLSET_DESKTOP, {}, env);
    EXPECT_EQ(later.exit_status, 0) << later.err;
    EXPECT_NE(later.err.find(" INFO quillset-deskto quillset_desktop: " + kAlreadyRunning +
                             " operation=\"single_instance\" outcome=\"already_running\"\n"),
              std::string::npos)
        << later.err;
    EXPECT_EQ(later.err.find(kBound), std::string::npos) << later.err;
    EXPECT_EQ(first.read_line(), "ping " + std::to_string(launch));
    EXPECT_TRUE(fs::exists(m_path));  // a later copy never removes the file
  }
  stop_listener();
  EXPECT_EQ(first.read_line(), "ping 4");
  const auto result = first.finish();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(GuardTest, CopiesStartedTogetherBindExactlyOnce) {
  // Each round starts several copies that all wait for one signal (their
  // shared standard input closing) and then race through the guard.
  constexpr int kRounds = 40;
  constexpr int kCopies = 6;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Child>> copies;
    for (int i = 0; i < kCopies; ++i) {
      // The copy that binds waits for a ping from each of the others.
      copies.push_back(std::make_unique<Child>(
          SINGLE_INSTANCE_PROBE, std::vector<std::string>{m_settings_dir.path(), std::to_string(kCopies - 1), "race"},
          std::map<std::string, std::string>{}, go[0]));
    }
    ::close(go[0]);
    ::close(go[1]);  // go

    int bound = 0;
    int handed_over = 0;
    for (auto& copy : copies) {
      const std::string outcome = copy->read_line();
      if (outcome.starts_with("bound")) ++bound;
      if (outcome == "another") ++handed_over;
    }
    ASSERT_EQ(bound, 1);
    ASSERT_EQ(handed_over, kCopies - 1);
    // Every other copy connected to the one that bound; it saw them all and ended.
    for (auto& copy : copies) EXPECT_EQ(copy->finish().exit_status, 0);
    ASSERT_FALSE(fs::exists(m_path));
  }
}

// ---- another user at the path: the program must start whatever it finds ----

constexpr const char* kStranger = "65534";

// The program without a display: past the guard it fails to open its window
// and exits with 101. `timeout` only keeps a hang from stalling the suite.
quillset_desktop::testing::ProcessResult run_program_without_display(const std::string& settings_dir) {
  return run_process("/usr/bin/timeout", {"60", QUILLSET_DESKTOP},
                     {{"QUILLSET_PLYX_SETTINGS_PATH", settings_dir + "/settings.json"},
                      {"QUILLSET_PLYX_LOG", "debug"},
                      {"NO_COLOR", "1"}});
}

// The program, started without a display, found a stranger's object at the
// path, said what it was, and went on to bind.
void expect_taken_over(const quillset_desktop::testing::ProcessResult& result, const std::string& path,
                       const std::string& found) {
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.err.find("The single-instance path does not hold a socket of ours; taking it over "
                            "operation=\"single_instance_probe\" socket=" + path + " " + found),
            std::string::npos)
      << result.err;
}

TEST_F(GuardTest, WhateverAnotherUserPutsAtThePathTheProgramStarts) {
  ASSERT_EQ(::geteuid(), 0U) << "this test runs as root (as CI does) to act as a second user with setpriv";
  struct Case {
    const char* kind;
    std::string found;
  };
  const Case cases[] = {
      {"full-backlog", "found=\"socket_of_another_user\""},
      {"accepting", "found=\"socket_of_another_user\""},
      {"file", "found=\"regular_file\""},
      {"fifo", "found=\"fifo\""},
      {"directory", "found=\"directory\""},
      {"symlink", "found=\"symlink\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    auto squatter = std::make_unique<Child>(
        "/usr/bin/setpriv",
        std::vector<std::string>{std::string("--reuid=") + kStranger, std::string("--regid=") + kStranger,
                                 "--clear-groups", SINGLE_INSTANCE_PROBE, "squat", c.kind, m_path},
        std::map<std::string, std::string>{}, stop[0]);
    ::close(stop[0]);
    ASSERT_EQ(squatter->read_line(), "ready");

    const auto result = run_program_without_display(m_settings_dir.path());
    expect_taken_over(result, m_path, c.found);
    // Root may remove anything but a directory; binding over that one fails.
    const std::string after = std::string(c.kind) == "directory" ? kNotBound : kBound;
    EXPECT_NE(result.err.find(after), std::string::npos) << result.err;

    ::close(stop[1]);
    EXPECT_EQ(squatter->finish().exit_status, 0);
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
}

TEST_F(GuardTest, AListenerThatCannotTakeTheConnectionIsNotAnotherCopy) {
  ASSERT_EQ(::geteuid(), 0U) << "this test runs as root (as CI does) to act as a second user with setpriv";
  // Our own user's socket file: one whose backlog is full (a copy of ours that
  // hangs), and one whose file is ours while its listener is a stranger.
  struct Case {
    const char* name;
    std::string found;
  };
  for (const Case& c : {Case{"backlog full", "found=\"socket_backlog_full\""},
                       Case{"listener of another user", "found=\"listener_of_another_user\""}}) {
    SCOPED_TRACE(c.name);
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    std::unique_ptr<Child> squatter;
    std::vector<int> kept;
    if (std::string(c.name) == "backlog full") {
      const int listener = listen_at(m_path, 0);
      ASSERT_GE(listener, 0);
      kept.push_back(listener);
      ASSERT_NO_FATAL_FAILURE(fill_backlog(m_path, kept));
    } else {
      squatter = std::make_unique<Child>(
          "/usr/bin/setpriv",
          std::vector<std::string>{std::string("--reuid=") + kStranger, std::string("--regid=") + kStranger,
                                   "--clear-groups", SINGLE_INSTANCE_PROBE, "squat", "accepting", m_path},
          std::map<std::string, std::string>{}, stop[0]);
      ASSERT_EQ(squatter->read_line(), "ready");
      ASSERT_EQ(::chown(m_path.c_str(), ::geteuid(), ::getegid()), 0);
    }
    ::close(stop[0]);

    const auto result = run_program_without_display(m_settings_dir.path());
    expect_taken_over(result, m_path, c.found);
    EXPECT_NE(result.err.find(kBound), std::string::npos) << result.err;

    ::close(stop[1]);
    if (squatter) {
      EXPECT_EQ(squatter->finish().exit_status, 0);
    }
    for (const int fd : kept) ::close(fd);
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
}

TEST_F(GuardTest, ALockThatIsNeverFreedOnlyDelaysTheStart) {
  // Another process of ours holds the guard's lock for ever (a copy stuck
  // between its connect and its bind).
  const int held = ::open(m_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const auto result = run_program_without_display(m_settings_dir.path());
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.err.find("The single-instance lock was not free in time; going on unlocked "
                            "operation=\"single_instance_lock\" lock=" + m_lock),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(kBound), std::string::npos) << result.err;
  ::close(held);
}

TEST_F(GuardTest, AtExitACopyLeavesASocketThatReplacedItsOwn) {
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  Child first(SINGLE_INSTANCE_PROBE, {m_settings_dir.path(), "0", "hold"}, {}, stop[0]);
  ::close(stop[0]);
  ASSERT_EQ(first.read_line(), "bound " + m_path);
  // Its file is replaced under it (renamed away, so that its inode stays taken).
  const std::string moved_away = m_settings_dir / "first.sock";
  ASSERT_EQ(::rename(m_path.c_str(), moved_away.c_str()), 0);
  const int theirs = listen_at(m_path, 1);
  ASSERT_GE(theirs, 0);
  const auto theirs_id = socket_file_id(m_path);
  ASSERT_TRUE(theirs_id);

  ::close(stop[1]);
  EXPECT_EQ(first.finish().exit_status, 0);
  EXPECT_EQ(socket_file_id(m_path), theirs_id);
  ::close(theirs);
}

// A copy that runs to its end (bound, or unguarded) opens its window now; the
// end-to-end tests (tests/e2e) run it to the end and check the socket file.

}  // namespace
