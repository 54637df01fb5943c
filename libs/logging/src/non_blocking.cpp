#include "quillset/logging/non_blocking.h"

#include <system_error>
#include <utility>

#include "quillset/logging/thread_name.h"

namespace quillset::logging {

struct NonBlockingWriter::Private {};

std::string WriterSpawnError::display() const {
  return "failed to spawn `" + std::string(kWriterThreadName) + "` thread";
}

quillset::Result<std::shared_ptr<NonBlockingWriter>, WriterSpawnError> NonBlockingWriter::start(
    WriteLine write, std::size_t capacity) {
  auto writer = std::make_shared<NonBlockingWriter>(Private{}, std::move(write), capacity);
  try {
    writer->m_thread = std::thread([raw = writer.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return quillset::Unexpected(WriterSpawnError{error.code().message()});
  }
  return writer;
}

NonBlockingWriter::NonBlockingWriter(Private, WriteLine write, std::size_t capacity)
    : m_write(std::move(write)), m_capacity(capacity) {}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_ready.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void NonBlockingWriter::write_line(std::string line) noexcept {
  {
    std::lock_guard lock(m_mutex);
    if (m_queue.size() >= m_capacity) {
      ++m_dropped;
      return;
    }
    try {
      m_queue.push_back(std::move(line));
    } catch (...) {
      ++m_dropped;
      return;
    }
  }
  m_ready.notify_one();
}

std::size_t NonBlockingWriter::dropped_lines() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

void NonBlockingWriter::flush() {
  std::unique_lock lock(m_mutex);
  m_drained.wait(lock, [&] { return m_queue.empty() && m_in_flight == 0; });
}

void NonBlockingWriter::run() {
  set_current_thread_name(kWriterThreadName);
  std::deque<std::string> batch;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_ready.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
    if (m_queue.empty()) return;  // stopping, and everything is written
    // Take the whole queue at once: emitters only ever wait for this swap,
    // never for the disk.
    batch.swap(m_queue);
    m_in_flight = batch.size();
    lock.unlock();
    for (const std::string& line : batch) m_write(line);
    batch.clear();
    lock.lock();
    m_in_flight = 0;
    m_drained.notify_all();
  }
}

}  // namespace quillset::logging
