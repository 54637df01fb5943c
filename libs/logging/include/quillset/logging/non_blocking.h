#pragma once
// Puts a slow line sink (a file) behind a bounded, lossy queue so that no
// emitting thread ever waits on the disk: callers append whole lines and
// return at once, one writer thread takes them off in order and writes them.
// A line that finds the queue full is dropped. Each sink has a writer of its
// own, so that one whose reader stops reading (standard error behind a full
// pipe) holds up neither the emitters nor the others.
//
// Emitters share no lock: each thread appends its lines to blocks of its own,
// and a ticket from one shared counter gives every line its place in the
// queue. The writer takes the lines off in ticket order, so the file shows
// them in the order they were queued, across threads too. An emitter wakes the
// writer only when it has gone to sleep; while lines keep coming, the writer
// looks for them by itself every millisecond.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/logging/layer.h"

namespace quillset::logging {

inline constexpr std::size_t kDefaultQueueLines = 128'000;
inline constexpr std::string_view kWriterThreadName = "quillset-log";
inline constexpr std::chrono::milliseconds kFlushLimit{2'000};

struct WriterSettings {
  // Lines queued at most; a line that finds this many waiting is dropped.
  std::size_t capacity = kDefaultQueueLines;
  // The writer thread's name (15 bytes are kept).
  std::string thread_name = std::string(kWriterThreadName);
  // The longest a flush waits: a sink that hangs must not hang the emitting
  // thread for ever.
  std::chrono::milliseconds flush_limit = kFlushLimit;
};

// The writer thread could not be started.
struct WriterSpawnError {
  std::string thread_name;
  std::string reason;  // the system's text

  // "failed to spawn `quillset-log` thread".
  std::string display() const;
};

class NonBlockingWriter final : public LineSink {
 public:
  // Receives whole lines in queue order, several at once when they queued up
  // meanwhile, so that a busy writer needs one system call per batch.
  using WriteLines = std::function<void(std::string_view lines)>;

  // Starts the writer thread.
  [[nodiscard]] static quillset::Result<std::shared_ptr<NonBlockingWriter>, WriterSpawnError> start(
      WriteLines write, WriterSettings settings = {});

  // Stops the writer thread after the lines already queued.
  ~NonBlockingWriter() override;

  void write_line(std::string_view line) noexcept override;

  // Lines dropped because the queue was full.
  std::size_t dropped_lines() const;

  // Blocks until every line queued so far has been written, or for at most
  // the writer's flush limit; false when the limit came first (or when
  // called from the writer thread, which never waits for its own queue).
  // A writer that has been inside one write for the whole limit already has
  // a reader that takes nothing (a full pipe nobody reads): false at once.
  bool try_flush() noexcept;
  void flush() noexcept override { (void)try_flush(); }

  struct Private;  // the constructor is for start() alone
  NonBlockingWriter(Private, WriteLines write, WriterSettings settings);

 private:
  struct Block;
  struct Producer;
  struct ThreadProducers;

  static ThreadProducers& thread_producers();
  Producer* register_this_thread() noexcept;
  // A new producer with its first block, known to the writer (null without
  // memory for the block; std::bad_alloc for the rest).
  std::shared_ptr<Producer> add_producer();
  bool append(Producer& producer, std::string_view line) noexcept;
  void append_from_ending_thread(std::string_view line) noexcept;
  void wake_writer() noexcept;

  void run();
  std::uint64_t take_lines(std::string& batch);
  void forget_ended_producers();

  WriteLines m_write;
  const std::size_t m_capacity;
  const std::string m_thread_name;
  const std::chrono::milliseconds m_flush_limit;
  const std::uint64_t m_id;  // tells this writer's producers apart in each thread's cache

  // Written by every emitter, once per line: the next line's ticket.
  alignas(64) std::atomic<std::uint64_t> m_next_ticket{0};
  // Written by the writer once per batch, read by the emitters: the tickets
  // taken off so far (queued lines are the tickets in between).
  alignas(64) std::atomic<std::uint64_t> m_taken{0};
  // The writer has gone to sleep and waits to be woken.
  std::atomic<bool> m_sleeping{false};
  // When the write under way began (steady clock, ns); 0 between writes.
  std::atomic<std::int64_t> m_write_began{0};
  std::atomic<std::size_t> m_dropped{0};

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_written_cv;
  std::vector<std::shared_ptr<Producer>> m_producers;  // guarded by m_mutex
  std::uint64_t m_written = 0;                         // tickets written out; guarded
  std::uint64_t m_flush_target = 0;                    // tickets a flush waits for; guarded
  bool m_wake_pending = false;                         // guarded
  bool m_stopping = false;                             // guarded

  // Lines of threads whose own producer has gone with the thread's end.
  std::mutex m_ending_mutex;
  std::shared_ptr<Producer> m_ending_producer;  // guarded by m_ending_mutex

  std::thread m_thread;
};

}  // namespace quillset::logging
