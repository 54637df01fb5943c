#include "quillset/logging/non_blocking.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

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
      4);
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
