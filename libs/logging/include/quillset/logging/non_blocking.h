#pragma once
// Puts a slow line sink (a file) behind a bounded, lossy queue so that no
// emitting thread ever waits on the disk: callers append whole lines and
// return at once, one writer thread takes them off in order and writes them.
// A line that finds the queue full is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "quillset/base/result.h"
#include "quillset/logging/layer.h"

namespace quillset::logging {

inline constexpr std::size_t kDefaultQueueLines = 128'000;
inline constexpr std::string_view kWriterThreadName = "quillset-log";
inline constexpr std::chrono::milliseconds kFlushLimit{2'000};

// The writer thread could not be started.
struct WriterSpawnError {
  std::string reason;  // the system's text

  // "failed to spawn `quillset-log` thread".
  std::string display() const;
};

class NonBlockingWriter final : public LineSink {
 public:
  // Receives whole lines in queue order, several at once when they queued up
  // meanwhile, so that a busy writer needs one system call per batch.
  using WriteLines = std::function<void(std::string_view lines)>;

  // Starts the writer thread, named kWriterThreadName.
  [[nodiscard]] static quillset::Result<std::shared_ptr<NonBlockingWriter>, WriterSpawnError> start(
      WriteLines write, std::size_t capacity = kDefaultQueueLines);

  // Stops the writer thread after the lines already queued.
  ~NonBlockingWriter() override;

  void write_line(std::string_view line) noexcept override;

  // Lines dropped because the queue was full.
  std::size_t dropped_lines() const;

  // Blocks until every line queued so far has been written, or for at most
  // kFlushLimit: a disk that hangs must not hang the emitting thread for ever.
  void flush() noexcept override;

  struct Private;  // the constructor is for start() alone
  NonBlockingWriter(Private, WriteLines write, std::size_t capacity);

 private:
  void run();

  WriteLines m_write;
  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::condition_variable m_drained;
  // The queue: the queued lines' bytes back to back, and how many lines that
  // is. The writer swaps the whole buffer out, so that emitters and writer
  // reuse two buffers instead of allocating and freeing every line.
  std::string m_pending;             // guarded by m_mutex
  std::size_t m_pending_lines = 0;   // guarded by m_mutex
  std::size_t m_dropped = 0;         // guarded by m_mutex
  bool m_writing = false;            // a batch is being written; guarded
  bool m_stopping = false;           // guarded by m_mutex
  bool m_sleeping = false;           // the writer waits for a wake-up; guarded
  std::thread m_thread;
};

}  // namespace quillset::logging
