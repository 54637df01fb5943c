#include "platform/single_instance/guard.h"

#include <fcntl.h>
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

// A socket path of this test's own (keyed by a fresh settings directory),
// with whatever the test leaves there removed at the end.
class GuardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    fs::remove(lock_path(m_path), ignored);
  }
  // Ends a listener thread of this process: without a receiver, the next
  // connection makes it stop.
  void stop_listener() {
    const int fd = connect_to(m_path);
    if (fd >= 0) ::close(fd);
  }

  TempDir m_settings_dir;
  const std::string m_path = socket_path(m_settings_dir.path());
};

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
  const auto outcome = run_single_instance_guard(m_path, std::move(sender));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, GuardOutcome::Bound);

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

TEST_F(GuardTest, SecondGuardHandsOverToTheFirst) {
  auto [first_sender, first_receiver] = quillset::make_channel<Ping>();
  ASSERT_EQ(*run_single_instance_guard(m_path, std::move(first_sender)), GuardOutcome::Bound);

  CapturedEvents events;
  auto [second_sender, second_receiver] = quillset::make_channel<Ping>();
  const auto outcome = run_single_instance_guard(m_path, std::move(second_sender));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, GuardOutcome::AnotherCopyAnswered);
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
  const auto outcome = run_single_instance_guard(m_path, std::move(sender));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, GuardOutcome::Unavailable);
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
  const auto outcome = run_single_instance_guard(m_path, std::move(sender));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(outcome);
  // As root the stranger's file can be replaced; any other user runs unguarded.
  EXPECT_EQ(*outcome, GuardOutcome::Bound);
  receiver.reset();
  stop_listener();
}

TEST_F(GuardTest, SocketFileGuardRemovesThePathOnRelease) {
  std::ofstream(m_path) << "x";
  {
    quillset_desktop::SocketFileGuard guard(m_path);
    quillset_desktop::SocketFileGuard moved(std::move(guard));
    guard.release();  // released the moved-from one: nothing happens
    EXPECT_TRUE(fs::exists(m_path));
  }
  EXPECT_FALSE(fs::exists(m_path));
  quillset_desktop::SocketFileGuard missing(m_path);
  missing.release();  // no file: the error is ignored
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

// A copy that runs to its end (bound, or unguarded) opens its window now; the
// end-to-end tests (tests/e2e) run it to the end and check the socket file.

}  // namespace
