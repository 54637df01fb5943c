#include "quillset/logging/non_blocking.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillset/base/testing/full_pipe.h"
#include "quillset/logging/fd_writer.h"
#include "quillset/logging/layer.h"
#include "quillset/logging/thread_name.h"

namespace {

using quillset::logging::NonBlockingWriter;

void split_lines(std::string_view chunk, std::vector<std::string>& out) {
  while (!chunk.empty()) {
    const auto end = chunk.find('\n');
    out.emplace_back(chunk.substr(0, end));
    chunk.remove_prefix(end == std::string_view::npos ? chunk.size() : end + 1);
  }
}

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string thread_name;
  NonBlockingWriter::WriteLines write() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(mutex);
      thread_name = quillset::logging::current_thread_name();
      split_lines(chunk, lines);
    };
  }
};

TEST(NonBlockingWriter, WritesInOrderOnItsOwnThread) {
  Recorder recorder;
  auto writer = NonBlockingWriter::start(recorder.write());
  ASSERT_TRUE(writer) << writer.error().reason;
  for (int i = 0; i < 1000; ++i) (*writer)->write_line(std::to_string(i) + "\n");
  (*writer)->flush();
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.lines.size(), 1000U);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(recorder.lines[i], std::to_string(i));
  EXPECT_EQ(recorder.thread_name, "quillset-log");
  EXPECT_EQ((*writer)->dropped_lines(), 0U);
}

TEST(NonBlockingWriter, WritesWithoutAFlushWhetherAwakeOrAsleep) {
  // Nobody flushes: each line must reach the file by itself, be the writer
  // busy, lingering or long asleep when it is queued.
  Recorder recorder;
  auto writer = NonBlockingWriter::start(recorder.write());
  ASSERT_TRUE(writer) << writer.error().reason;
  const auto written = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard lock(recorder.mutex);
        if (recorder.lines.size() >= count) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  std::size_t count = 0;
  for (const int idle_ms : {0, 1, 3, 20, 100}) {
    SCOPED_TRACE(idle_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
    (*writer)->write_line("after " + std::to_string(idle_ms) + " ms\n");
    ASSERT_TRUE(written(++count));
  }
  // A stream longer than one pass of the writer takes is written in order.
  for (int i = 0; i < 20'000; ++i) (*writer)->write_line(std::string(100, 'x') + std::to_string(i) + "\n");
  ASSERT_TRUE(written(count + 20'000));
  std::lock_guard lock(recorder.mutex);
  for (int i = 0; i < 20'000; ++i) ASSERT_EQ(recorder.lines[count + i], std::string(100, 'x') + std::to_string(i));
}

TEST(NonBlockingWriter, LinesOfManyThreadsKeepTheirOrderAndThoseOfEndedThreadsArrive) {
  // Each thread queues its lines and ends; every second line of a thread is
  // queued only after the line of the thread before it with the same number,
  // so the file must show that one first, as it was queued first.
  constexpr int kThreads = 6;
  constexpr int kLines = 3000;
  Recorder recorder;
  auto writer = NonBlockingWriter::start(recorder.write());
  ASSERT_TRUE(writer) << writer.error().reason;
  std::vector<std::atomic<int>> queued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (t > 0 && i % 2 == 0) {
          while (queued[t - 1].load(std::memory_order_acquire) <= i) std::this_thread::yield();
        }
        (*writer)->write_line(std::to_string(t) + " " + std::to_string(i) + "\n");
        queued[t].store(i + 1, std::memory_order_release);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  (*writer)->flush();

  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  std::map<std::pair<int, int>, std::size_t> position;
  for (std::size_t at = 0; at < recorder.lines.size(); ++at) {
    const auto blank = recorder.lines[at].find(' ');
    const int t = std::stoi(recorder.lines[at].substr(0, blank));
    const int i = std::stoi(recorder.lines[at].substr(blank + 1));
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    position[std::make_pair(t, i)] = at;
  }
  for (int t = 1; t < kThreads; ++t) {
    for (int i = 0; i < kLines; i += 2) {
      ASSERT_LT(position[std::make_pair(t - 1, i)], position[std::make_pair(t, i)]) << "thread " << t << " line " << i;
    }
  }
  EXPECT_EQ((*writer)->dropped_lines(), 0U);
}

TEST(NonBlockingWriter, ALineQueuedWhileItsThreadEndsIsWritten) {
  // A thread-local object that logs as it is destroyed, after the thread's
  // own queue may already be gone.
  struct LogsWhenDestroyed {
    NonBlockingWriter* writer = nullptr;
    ~LogsWhenDestroyed() {
      if (writer != nullptr) writer->write_line("last words\n");
    }
  };
  Recorder recorder;
  auto writer = NonBlockingWriter::start(recorder.write());
  ASSERT_TRUE(writer) << writer.error().reason;
  std::thread([&] {
    thread_local LogsWhenDestroyed t_last;
    t_last.writer = writer->get();
    (*writer)->write_line("first\n");
  }).join();
  (*writer)->write_line("after\n");
  (*writer)->flush();
  std::lock_guard lock(recorder.mutex);
  const std::vector<std::string> expected{"first", "last words", "after"};
  EXPECT_EQ(recorder.lines, expected);
}

TEST(NonBlockingWriter, DropsWhatFindsTheQueueFullWithoutWaiting) {
  // The writer is stuck on its first line, as on a hung disk.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> stuck;
  std::vector<std::string> written;
  bool first = true;
  auto writer = NonBlockingWriter::start(
      [&](std::string_view chunk) {
        if (first) {
          first = false;
          stuck.set_value();
          released.wait();
        }
        split_lines(chunk, written);
      },
      {.capacity = 4});
  ASSERT_TRUE(writer) << writer.error().reason;
  (*writer)->write_line("held\n");
  stuck.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) (*writer)->write_line("line " + std::to_string(i) + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ((*writer)->dropped_lines(), 6U);

  release.set_value();
  (*writer)->flush();
  const std::vector<std::string> expected{"held", "line 0", "line 1", "line 2", "line 3"};
  EXPECT_EQ(written, expected);
}

}  // namespace

namespace {

// Logs one error line through the writer and aborts at once.
[[noreturn]] void log_an_error_and_abort() {
  auto writer = NonBlockingWriter::start(
      [](std::string_view lines) { (void)!::write(STDERR_FILENO, lines.data(), lines.size()); });
  if (!writer) std::abort();
  auto layer = quillset::logging::make_format_layer(*writer, quillset::logging::Colours::Plain);
  const quillset::logging::Event event{quillset::logging::Level::Error, "grpc", "assertion failed: ok", nullptr, 0};
  layer->on_event(event, quillset::logging::EventMeta{std::chrono::system_clock::now(), "main"});
  std::abort();
}

TEST(NonBlockingWriter, AnErrorLineIsWrittenBeforeTheEventReturns) {
  // A library that logs an error and aborts right after: the line must be
  // in the file (here: standard error, through the writer thread) already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(log_an_error_and_abort(), "assertion failed: ok");
}

}  // namespace

namespace {

TEST(NonBlockingWriter, InFrontOfAPipeThatIsNeverReadEmittersGoOnAndTheFlushGivesUp) {
  auto pipe = quillset::testing::make_full_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  constexpr std::size_t kCapacity = 8;
  constexpr std::size_t kBeyond = 5;
  std::promise<void> writing;
  auto writing_started = writing.get_future();
  bool first = true;
  auto writer = NonBlockingWriter::start(
      [&, fd = quillset::logging::FdWriter(pipe->write_end.get())](std::string_view lines) {
        if (std::exchange(first, false)) writing.set_value();
        (void)fd.write_all(lines);
      },
      {.capacity = kCapacity, .thread_name = "quillset-stderr", .flush_limit = std::chrono::milliseconds(100)});
  ASSERT_TRUE(writer) << writer.error().reason;

  struct Outcome {
    bool flushed = true;
    std::size_t dropped = 0;
  };
  // Emitted from a thread of its own: an emitter that waits for the pipe
  // fails the test instead of hanging it.
  auto emitted = std::async(std::launch::async, [&] {
    (*writer)->write_line("stuck in the pipe\n");
    writing_started.wait();  // taken off, the writer is in write(2)
    for (std::size_t i = 0; i < kCapacity + kBeyond; ++i) (*writer)->write_line("line " + std::to_string(i) + "\n");
    Outcome outcome;
    outcome.flushed = (*writer)->try_flush();
    // An error line is flushed on its way through; that waits no longer.
    auto layer = quillset::logging::make_format_layer(*writer, quillset::logging::Colours::Plain);
    const quillset::logging::Event event{quillset::logging::Level::Error, "grpc", "lost", nullptr, 0};
    layer->on_event(event, quillset::logging::EventMeta{std::chrono::system_clock::now(), "main"});
    outcome.dropped = (*writer)->dropped_lines();
    return outcome;
  });
  const bool returned = emitted.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The reader goes: a write still stuck fails, and the writer can stop.
  pipe->read_end.reset();
  ASSERT_TRUE(returned) << "an emitter waited for the pipe";
  const Outcome outcome = emitted.get();
  EXPECT_FALSE(outcome.flushed);
  // The queue held kCapacity lines behind the one in the pipe; the rest and
  // the error line found it full.
  EXPECT_EQ(outcome.dropped, kBeyond + 1);
}

}  // namespace
