// Each case runs in a child of its own: the descriptor is the process's, and
// it is replaced once.
#include "quillset/base/standard_error.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "quillset/base/testing/temp_dir.h"
#include "quillset/base/unique_fd.h"

namespace {

// Names the open file by device and inode, for example "2049:1234", or "closed" when fstat fails.
std::string identity(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "closed";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// True when O_NONBLOCK is clear on the file description.
bool blocks(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// What became of descriptor 2, in the child, once it had `standard_error`
// as its standard error: "replaced" or "kept", and what a program started
// from it would get.
std::string outcome_with(int standard_error) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  // The work happens in a forked child, so replacing descriptor 2 never touches the test process.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::dup2(standard_error, STDERR_FILENO);
    // Taken after the dup2, so it names the file given as `standard_error`.
    const std::string before = identity(STDERR_FILENO);
    quillset::give_standard_error_a_description_of_its_own();
    const int started_with = quillset::standard_error_started_with();
    std::string text;
    // If the start descriptor is still 2, the call kept it; only its blocking mode is reported.
    if (started_with == STDERR_FILENO) {
      text = blocks(STDERR_FILENO) ? "kept" : "kept, not blocking";
    } else {
      text = "replaced";
      // A replacement is expected to be the same file, so this mark should stay absent.
      if (identity(STDERR_FILENO) != before) text += ", another file";
      if (blocks(STDERR_FILENO)) text += ", blocking";
      if ((::fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC) != 0) text += ", closed on exec";
      // The start descriptor must still name the original file and still block.
      if (identity(started_with) != before || !blocks(started_with)) text += ", the start's lost";
      // The start descriptor must keep FD_CLOEXEC set, so programs started from here do not
      // inherit it.
      if ((::fcntl(started_with, F_GETFD) & FD_CLOEXEC) == 0) text += ", the start's inherited";
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[256];
  // Reads until end of file, which comes when the child's _exit closes its write end.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST(StandardError, APipeOrATerminalGetsADescriptionOfItsOwnThatDoesNotBlock) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const quillset::UniqueFd pipe_read(pipe_ends[0]);
  const quillset::UniqueFd pipe_write(pipe_ends[1]);

  // A pseudo-terminal pair; the opened slave side serves as the terminal case.
  const quillset::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(terminal) << "no pseudo-terminal";
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  const quillset::UniqueFd terminal_end(::open(::ptsname(terminal.get()), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(terminal_end);

  int socket_ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends), 0);
  const quillset::UniqueFd socket_here(socket_ends[0]);
  const quillset::UniqueFd socket_there(socket_ends[1]);

  quillset::testing::TempDir dir;
  const quillset::UniqueFd file(::open((dir.path() + "/log").c_str(), O_WRONLY | O_CREAT, 0600));
  const quillset::UniqueFd null_device(::open("/dev/null", O_WRONLY));

  struct Case {
    const char* name;
    int fd;
    const char* outcome;
  };
  // Only pipes and terminals are expected to be replaced; the other three kinds are kept.
  const Case cases[] = {
      {"a pipe", pipe_write.get(), "replaced"},
      {"a terminal", terminal_end.get(), "replaced"},
      // Its writes wait for nobody, or it cannot be opened anew.
      {"a socket", socket_here.get(), "kept"},
      {"a file", file.get(), "kept"},
      {"/dev/null", null_device.get(), "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_with(c.fd), c.outcome);
  }
}

}  // namespace
