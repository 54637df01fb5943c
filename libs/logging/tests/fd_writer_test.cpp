#include "quillset/logging/fd_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "quillset/base/testing/full_pipe.h"
#include "quillset/base/unique_fd.h"

namespace {

using quillset::logging::FdWriter;

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipe_blocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// The two ends of a pipe or of a stream socket pair.
struct Ends {
  enum Kind { Pipe, Socket };
  quillset::UniqueFd reader;
  quillset::UniqueFd writer;

  explicit Ends(Kind kind) {
    int ends[2];
    const int rc = kind == Pipe ? ::pipe2(ends, O_CLOEXEC) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    if (rc != 0) std::abort();
    reader.reset(ends[0]);
    writer.reset(ends[1]);
  }
};

// A descriptor whose reader is gone, as standard error is after a journal
// restart or behind `| head`.
struct DeadEnd {
  using Kind = Ends::Kind;
  static constexpr Kind Pipe = Ends::Pipe;
  static constexpr Kind Socket = Ends::Socket;
  Kind kind;
  quillset::UniqueFd end;

  explicit DeadEnd(Kind k) : kind(k) {
    Ends ends(kind);
    end = std::move(ends.writer);  // the reader is gone from the start
  }
};

// This test process keeps SIGPIPE's default action: a write that raised it
// would end the test binary.
TEST(FdWriter, AReaderThatHasGoneFailsTheWriteWithoutSigpipe) {
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  for (const auto kind : {DeadEnd::Pipe, DeadEnd::Socket}) {
    SCOPED_TRACE(kind == DeadEnd::Pipe ? "pipe" : "socket");
    DeadEnd dead(kind);
    errno = 0;
    EXPECT_FALSE(FdWriter(dead.end.get()).write_all("a line\n"));
    EXPECT_FALSE(quillset::logging::write_all_no_sigpipe(dead.end.get(), "one more\n"));
    EXPECT_EQ(errno, 0);  // left as the caller had it
    // Nothing is left behind: no pending signal, the thread's mask and the
    // process's disposition as they were.
    EXPECT_FALSE(sigpipe_pending());
    EXPECT_FALSE(sigpipe_blocked());
    EXPECT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  }
}

TEST(FdWriter, ASigpipePendingBeforeIsNotTakenAway) {
  sigset_t pipe_set;
  sigset_t old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_set, &old), 0);
  ASSERT_EQ(::pthread_kill(::pthread_self(), SIGPIPE), 0);
  ASSERT_TRUE(sigpipe_pending());
  DeadEnd dead(DeadEnd::Pipe);
  EXPECT_FALSE(FdWriter(dead.end.get()).write_all("x\n"));
  EXPECT_TRUE(sigpipe_pending());
  EXPECT_TRUE(sigpipe_blocked());
  // Take it back ourselves before unblocking, or it would end the test.
  const timespec no_wait{0, 0};
  EXPECT_EQ(::sigtimedwait(&pipe_set, nullptr, &no_wait), SIGPIPE);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(FdWriter, WritesEverythingToALiveReader) {
  for (const auto kind : {DeadEnd::Pipe, DeadEnd::Socket}) {
    SCOPED_TRACE(kind == DeadEnd::Pipe ? "pipe" : "socket");
    Ends ends(kind);
    const quillset::UniqueFd reader = std::move(ends.reader);
    quillset::UniqueFd writer = std::move(ends.writer);
    EXPECT_TRUE(FdWriter(writer.get()).write_all("first\nsecond\n"));
    writer.reset();
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "first\nsecond\n");
  }
}

TEST(FdWriter, AOneOffMessageGivesUpOnAPipeThatIsNeverRead) {
  auto pipe = quillset::testing::make_full_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  // From a thread of its own: a write that blocks fails the test instead of hanging it.
  auto written = std::async(std::launch::async, [&] {
    return quillset::logging::write_all_no_sigpipe(pipe->write_end.get(), "Failed to start: no display\n");
  });
  const bool returned = written.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  pipe->read_end.reset();  // frees a write still stuck
  ASSERT_TRUE(returned) << "the message waited for the pipe";
  EXPECT_FALSE(written.get());
  EXPECT_FALSE(sigpipe_pending());
}

TEST(FdWriter, ABoundedWriteLargerThanThePipeReachesAReaderThatReads) {
  // Several pipe buffers' worth, written a poll and a chunk at a time.
  std::string message;
  for (int i = 0; message.size() < 256 * 1024; ++i) message += "line " + std::to_string(i) + "\n";
  for (const auto kind : {DeadEnd::Pipe, DeadEnd::Socket}) {
    SCOPED_TRACE(kind == DeadEnd::Pipe ? "pipe" : "socket");
    Ends ends(kind);
    const quillset::UniqueFd reader = std::move(ends.reader);
    quillset::UniqueFd writer = std::move(ends.writer);
    std::string got;
    std::thread reading([&] {
      char buffer[8192];
      for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
      }
    });
    // A bound generous enough never to be reached: the reader keeps reading.
    EXPECT_TRUE(FdWriter(writer.get()).write_all_within(message, std::chrono::minutes(2)));
    writer.reset();
    reading.join();
    EXPECT_EQ(got, message);
  }
}

// The write end of a pipe that nobody reads, on a description that does not
// block, as the program gives standard error one of its own.
quillset::testing::FullPipe full_pipe_that_does_not_block() {
  auto pipe = quillset::testing::make_full_pipe();
  if (!pipe) std::abort();
  const int flags = ::fcntl(pipe->write_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe->write_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) std::abort();
  return std::move(*pipe);
}

// Standard error's writer thread on that description: "not now" from the
// pipe is no reason to lose the lines, the thread waits for room instead.
TEST(FdWriter, AWholeWriteOnADescriptionThatDoesNotBlockWaitsForRoom) {
  auto pipe = full_pipe_that_does_not_block();
  const std::string line = "Single-instance socket bound\n";
  auto written = std::async(std::launch::async, [&] { return FdWriter(pipe.write_end.get()).write_all(line); });
  std::string got;
  char buffer[8192];
  while (got.size() < line.size() || got.compare(got.size() - line.size(), line.size(), line) != 0) {
    const ssize_t n = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(written.get());
}

// A pager that paged once and stopped: the room it made goes to whichever
// writer writes first, here the writer thread waiting for it. A one-off
// message polled writable too, is then told "not now" and gives up at its
// bound rather than waiting in the write for a reader that takes nothing.
TEST(FdWriter, ABoundedWriteGivesUpWhenAnotherWriterTakesTheRoomFirst) {
  const std::string waiting_lines(64 * 1024, 'x');
  const std::string message(16 * 1024, 'm');
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto pipe = full_pipe_that_does_not_block();
    std::thread waiting([&] { (void)FdWriter(pipe.write_end.get()).write_all(waiting_lines); });
    char page[4096];
    ASSERT_EQ(::read(pipe.read_end.get(), page, sizeof page), static_cast<ssize_t>(sizeof page));
    auto written = std::async(std::launch::async, [&] {
      return FdWriter(pipe.write_end.get()).write_all_within(message, std::chrono::milliseconds(100));
    });
    const bool returned = written.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    pipe.read_end.reset();  // ends the waiting writer's wait, and a write still stuck
    waiting.join();
    ASSERT_TRUE(returned) << "the message waited for the pipe";
    EXPECT_FALSE(written.get());
  }
}

}  // namespace
