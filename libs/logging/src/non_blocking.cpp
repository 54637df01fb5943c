#include "quillset/logging/non_blocking.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "quillset/logging/thread_name.h"

namespace quillset::logging {

struct NonBlockingWriter::Private {};

std::string WriterSpawnError::display() const {
  return "failed to spawn `" + std::string(kWriterThreadName) + "` thread";
}

quillset::Result<std::shared_ptr<NonBlockingWriter>, WriterSpawnError> NonBlockingWriter::start(
    WriteLines write, std::size_t capacity) {
  auto writer = std::make_shared<NonBlockingWriter>(Private{}, std::move(write), capacity);
  try {
    writer->m_thread = std::thread([raw = writer.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return quillset::Unexpected(WriterSpawnError{error.code().message()});
  }
  return writer;
}

NonBlockingWriter::NonBlockingWriter(Private, WriteLines write, std::size_t capacity)
    : m_write(std::move(write)), m_capacity(capacity) {}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_ready.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void NonBlockingWriter::write_line(std::string_view line) noexcept {
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_pending_lines >= m_capacity) {
      ++m_dropped;
      return;
    }
    try {
      m_pending.append(line);
    } catch (...) {
      ++m_dropped;
      return;
    }
    ++m_pending_lines;
    wake = m_sleeping;
  }
  // Only a writer that went to sleep needs the wake-up (a system call); one
  // that lingers after a batch picks the line up by itself.
  if (wake) m_ready.notify_one();
}

std::size_t NonBlockingWriter::dropped_lines() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

void NonBlockingWriter::flush() noexcept {
  // The writer thread itself never waits for its own queue.
  if (std::this_thread::get_id() == m_thread.get_id()) return;
  std::unique_lock lock(m_mutex);
  if (m_pending_lines != 0 && m_sleeping) m_ready.notify_one();
  m_drained.wait_for(lock, kFlushLimit, [&] { return m_pending_lines == 0 && !m_writing; });
}

void NonBlockingWriter::run() {
  // A batch buffer that grew this large during a burst is given back afterwards.
  constexpr std::size_t kKeptBufferBytes = 4 * 1024 * 1024;
  set_current_thread_name(kWriterThreadName);
  std::string batch;
  std::unique_lock lock(m_mutex);
  const auto has_work = [&] { return m_pending_lines != 0 || m_stopping; };
  for (;;) {
    // Linger a little before sleeping for good: during a burst of events the
    // emitters then need not wake the writer for every line.
    if (!m_ready.wait_for(lock, std::chrono::milliseconds(2), has_work)) {
      m_sleeping = true;
      m_ready.wait(lock, has_work);
      m_sleeping = false;
    }
    if (m_pending_lines == 0) return;  // stopping, and everything is written
    // Emitters only ever wait for this swap, never for the disk.
    batch.swap(m_pending);
    m_pending_lines = 0;
    m_writing = true;
    lock.unlock();
    m_write(batch);
    batch.clear();
    if (batch.capacity() > kKeptBufferBytes) batch.shrink_to_fit();
    lock.lock();
    m_writing = false;
    m_drained.notify_all();
  }
}

}  // namespace quillset::logging
