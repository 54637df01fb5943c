#include "quillset/logging/non_blocking.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "quillset/base/thread_growth.h"
#include "quillset/base/time_slice.h"

namespace quillset::logging {
namespace {

// A thread's blocks hold this much unless a line needs more.
constexpr std::size_t kBlockBytes = 16 * 1024;
// Blocks the writer is done with that a thread keeps for its next lines, at
// most: a thread that logs at full speed fills dozens between two passes of
// the writer, and would otherwise allocate each anew.
constexpr std::size_t kSpareBlocks = 32;
// A line's record in a block: its ticket, its length, the line, padding to 8.
constexpr std::size_t kRecordHeader = 16;
// How often a writer with recent work looks for more without being woken,
// and for how many empty looks it stays awake.
constexpr std::chrono::milliseconds kPollInterval{1};
constexpr int kPollsBeforeSleep = 2;
// While a flush or the stop waits for a line whose ticket is taken but whose
// bytes are not yet in (its thread is between the two steps).
constexpr std::chrono::microseconds kGapPause{50};
// What one pass takes off at most before writing: emitters that keep up with
// the writer must not keep it from the disk, nor grow its buffer without end.
constexpr std::size_t kPassBytes = 1024 * 1024;

constexpr std::size_t record_bytes(std::size_t line_size) { return kRecordHeader + ((line_size + 7) & ~std::size_t{7}); }

std::atomic<std::uint64_t> g_next_writer_id{1};

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The producer the calling thread used last, for the writer with this id:
// plain data, so that reaching it costs no thread-local guard.
struct ThreadCache {
  std::uint64_t writer_id;
  void* producer;
};
thread_local ThreadCache t_cache{0, nullptr};
// The thread's producers are gone (the thread is ending).
thread_local bool t_ending = false;

}  // namespace

struct NonBlockingWriter::Private {};

// Lines of one thread, back to back. The thread appends and publishes how far
// the block holds whole lines; the writer reads up to there.
struct NonBlockingWriter::Block {
  std::atomic<Block*> next{nullptr};
  std::atomic<std::size_t> committed{0};
  std::size_t capacity = 0;
  std::unique_ptr<char[]> bytes;
  Block* next_spare = nullptr;  // in the spare lists

  static Block* make(std::size_t capacity) noexcept {
    auto* block = new (std::nothrow) Block;
    if (block == nullptr) return nullptr;
    block->bytes.reset(new (std::nothrow) char[capacity]);
    if (!block->bytes) {
      delete block;
      return nullptr;
    }
    block->capacity = capacity;
    return block;
  }
};

// One thread's queue: a chain of blocks from the writer's end (head) to the
// thread's (tail). Shared by the thread and the writer, so that whichever
// ends first leaves the other a valid one.
struct NonBlockingWriter::Producer {
  Producer() = default;
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer() {
    for (Block* block = head; block != nullptr;) delete std::exchange(block, block->next.load());
    for (Block* block = spares.load(); block != nullptr;) delete std::exchange(block, block->next_spare);
    for (Block* block = own_spares; block != nullptr;) delete std::exchange(block, block->next_spare);
  }

  // The emitting thread's.
  Block* tail = nullptr;
  std::size_t used = 0;
  Block* own_spares = nullptr;  // taken from `spares` all at once
  // One past the thread's last ticket: how many lines were queued at most
  // then, which the thread compares with what the writer has taken off.
  std::uint64_t ticket_estimate = 0;

  // The writer's.
  alignas(64) Block* head = nullptr;
  std::size_t read = 0;

  // Blocks the writer is done with, for the thread to fill again: pushed by
  // the writer one by one, taken by the thread all at once (so that no block
  // is ever taken off from under a push).
  std::atomic<Block*> spares{nullptr};
  std::atomic<std::size_t> spare_count{0};
  std::atomic<bool> abandoned{false};  // the thread has ended
  std::atomic<bool> orphaned{false};   // the writer has stopped
};

// The calling thread's producers, one per writer it wrote to.
struct NonBlockingWriter::ThreadProducers {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Producer>>> slots;

  ThreadProducers() = default;
  ThreadProducers(const ThreadProducers&) = delete;
  ThreadProducers& operator=(const ThreadProducers&) = delete;
  ~ThreadProducers() {
    t_ending = true;
    t_cache = {0, nullptr};
    for (auto& [id, producer] : slots) producer->abandoned.store(true, std::memory_order_release);
  }
};

std::string WriterSpawnError::display() const {
  return "failed to spawn `" + thread_name + "` thread";
}

quillset::Result<std::shared_ptr<NonBlockingWriter>, WriterSpawnError> NonBlockingWriter::start(
    WriteLines write, WriterSettings settings) {
  auto writer = std::make_shared<NonBlockingWriter>(Private{}, std::move(write), std::move(settings));
  try {
    writer->m_thread = start_named_thread(writer->m_thread_name, [raw = writer.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return quillset::Unexpected(WriterSpawnError{writer->m_thread_name, error.code().message()});
  }
  return writer;
}

NonBlockingWriter::NonBlockingWriter(Private, WriteLines write, WriterSettings settings)
    : m_write(std::move(write)),
      m_capacity(settings.capacity),
      m_thread_name(std::move(settings.thread_name)),
      m_flush_limit(settings.flush_limit),
      m_id(g_next_writer_id.fetch_add(1)) {}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake_pending = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard lock(m_mutex);
  for (const auto& producer : m_producers) producer->orphaned.store(true, std::memory_order_release);
}

NonBlockingWriter::ThreadProducers& NonBlockingWriter::thread_producers() {
  thread_local ThreadProducers t_producers;
  return t_producers;
}

void NonBlockingWriter::write_line(std::string_view line) noexcept {
  Producer* producer = t_cache.writer_id == m_id ? static_cast<Producer*>(t_cache.producer) : nullptr;
  if (producer == nullptr) {
    if (t_ending) {
      append_from_ending_thread(line);
      return;
    }
    producer = register_this_thread();
    if (producer == nullptr) {
      m_dropped.fetch_add(1, std::memory_order_relaxed);  // no memory for the thread's queue
      return;
    }
  }
  if (!append(*producer, line)) m_dropped.fetch_add(1, std::memory_order_relaxed);
}

NonBlockingWriter::Producer* NonBlockingWriter::register_this_thread() noexcept {
  try {
    auto& slots = thread_producers().slots;
    auto found = std::find_if(slots.begin(), slots.end(), [&](const auto& slot) { return slot.first == m_id; });
    if (found == slots.end()) {
      // Producers of writers that have stopped are of no use any more.
      std::erase_if(slots, [](const auto& slot) { return slot.second->orphaned.load(std::memory_order_acquire); });
      slots.reserve(slots.size() + 1);  // so that a producer the writer knows is never lost
      auto producer = add_producer();
      if (!producer) return nullptr;
      slots.emplace_back(m_id, std::move(producer));
      found = std::prev(slots.end());
    }
    t_cache = {m_id, found->second.get()};
    return found->second.get();
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<NonBlockingWriter::Producer> NonBlockingWriter::add_producer() {
  auto producer = std::make_shared<Producer>();
  producer->tail = producer->head = Block::make(kBlockBytes);
  if (producer->tail == nullptr) return nullptr;
  std::lock_guard lock(m_mutex);
  m_producers.push_back(producer);
  return producer;
}

bool NonBlockingWriter::append(Producer& producer, std::string_view line) noexcept {
  const std::uint64_t taken = m_taken.load(std::memory_order_acquire);
  const std::uint64_t queued = producer.ticket_estimate > taken ? producer.ticket_estimate - taken : 0;
  if (queued >= m_capacity || line.size() > std::numeric_limits<std::uint32_t>::max()) return false;

  const std::size_t need = record_bytes(line.size());
  Block* block = producer.tail;
  if (producer.used + need > block->capacity) {
    if (producer.own_spares == nullptr) producer.own_spares = producer.spares.exchange(nullptr, std::memory_order_acquire);
    Block* fresh = nullptr;
    if (producer.own_spares != nullptr && need <= kBlockBytes) {
      fresh = std::exchange(producer.own_spares, producer.own_spares->next_spare);
      producer.spare_count.fetch_sub(1, std::memory_order_relaxed);
    } else {
      fresh = Block::make(std::max(kBlockBytes, need));
      if (fresh == nullptr) return false;
    }
    // The block is complete: the writer moves on once it has read it all.
    block->next.store(fresh, std::memory_order_release);
    producer.tail = block = fresh;
    producer.used = 0;
  }

  char* record = block->bytes.get() + producer.used;
  const auto size = static_cast<std::uint32_t>(line.size());
  std::memcpy(record + 8, &size, sizeof size);
  std::memcpy(record + kRecordHeader, line.data(), line.size());
  // The line's place in the queue is taken last, so that the writer, which
  // waits for the lines in ticket order, waits for a store or two at most.
  const std::uint64_t ticket = m_next_ticket.fetch_add(1, std::memory_order_seq_cst);
  std::memcpy(record, &ticket, sizeof ticket);
  producer.used += need;
  block->committed.store(producer.used, std::memory_order_release);
  producer.ticket_estimate = ticket + 1;

  // After the ticket (seq_cst), so that a writer that went to sleep has
  // either seen the ticket or is seen asleep here.
  if (m_sleeping.load(std::memory_order_seq_cst)) wake_writer();
  return true;
}

void NonBlockingWriter::append_from_ending_thread(std::string_view line) noexcept {
  std::lock_guard lock(m_ending_mutex);
  if (!m_ending_producer) {
    try {
      m_ending_producer = add_producer();
    } catch (...) {
      // No memory: the line is dropped below.
    }
    if (!m_ending_producer) {
      m_dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  if (!append(*m_ending_producer, line)) m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void NonBlockingWriter::wake_writer() noexcept {
  bool sleeping = true;
  if (!m_sleeping.compare_exchange_strong(sleeping, false)) return;  // another emitter woke it
  {
    std::lock_guard lock(m_mutex);
    m_wake_pending = true;
  }
  m_wake.notify_one();
}

std::size_t NonBlockingWriter::dropped_lines() const { return m_dropped.load(std::memory_order_relaxed); }

bool NonBlockingWriter::try_flush() noexcept {
  // The writer thread itself never waits for its own queue.
  if (std::this_thread::get_id() == m_thread.get_id()) return false;
  // Every line this thread queued has a ticket below this one.
  const std::uint64_t target = m_next_ticket.load(std::memory_order_seq_cst);
  std::unique_lock lock(m_mutex);
  if (m_written >= target) return true;
  if (const std::int64_t began = m_write_began.load(std::memory_order_acquire); began != 0) {
    if (std::chrono::nanoseconds(steady_now_ns() - began) >= m_flush_limit) return false;
  }
  m_flush_target = std::max(m_flush_target, target);
  m_wake_pending = true;
  m_wake.notify_one();
  return m_written_cv.wait_for(lock, m_flush_limit, [&] { return m_written >= target; });
}

namespace {

// The ticket of the next line in `block` at `read`, when there is one.
bool peek_ticket(const char* bytes, std::size_t read, std::size_t committed, std::uint64_t& ticket) {
  if (read >= committed) return false;
  std::memcpy(&ticket, bytes + read, sizeof ticket);
  return true;
}

}  // namespace

std::uint64_t NonBlockingWriter::take_lines(std::string& batch) {
  std::vector<Producer*> producers;
  {
    std::lock_guard lock(m_mutex);
    producers.reserve(m_producers.size());
    for (const auto& producer : m_producers) producers.push_back(producer.get());
  }
  // The next line of `producer`, moving past (and handing back) the blocks it
  // has read to the end.
  const auto next_ticket = [](Producer& producer, std::uint64_t& ticket) {
    for (;;) {
      Block* block = producer.head;
      if (peek_ticket(block->bytes.get(), producer.read, block->committed.load(std::memory_order_acquire), ticket)) {
        return true;
      }
      Block* next = block->next.load(std::memory_order_acquire);
      if (next == nullptr) return false;
      // The thread's last line in the block came before its link to the next.
      if (peek_ticket(block->bytes.get(), producer.read, block->committed.load(std::memory_order_acquire), ticket)) {
        return true;
      }
      producer.head = next;
      producer.read = 0;
      if (block->capacity != kBlockBytes ||
          producer.spare_count.load(std::memory_order_relaxed) >= kSpareBlocks) {
        delete block;
        continue;
      }
      block->next.store(nullptr, std::memory_order_relaxed);
      block->committed.store(0, std::memory_order_relaxed);
      producer.spare_count.fetch_add(1, std::memory_order_relaxed);
      block->next_spare = producer.spares.load(std::memory_order_relaxed);
      while (!producer.spares.compare_exchange_weak(block->next_spare, block, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
      }
    }
  };

  std::uint64_t expected = m_taken.load(std::memory_order_relaxed);
  // Lines queued after the pass began wait for the next one.
  const std::uint64_t end = m_next_ticket.load(std::memory_order_acquire);
  Producer* last = nullptr;
  while (expected != end && batch.size() < kPassBytes) {
    std::uint64_t ticket = 0;
    Producer* found = nullptr;
    // A thread's lines mostly follow each other: try the last one's first.
    if (last != nullptr && next_ticket(*last, ticket) && ticket == expected) {
      found = last;
    } else {
      for (Producer* producer : producers) {
        if (producer != last && next_ticket(*producer, ticket) && ticket == expected) {
          found = producer;
          break;
        }
      }
    }
    // Nobody holds the next ticket's line yet: it is on its way, or the
    // queue is empty.
    if (found == nullptr) break;
    const char* record = found->head->bytes.get() + found->read;
    std::uint32_t size = 0;
    std::memcpy(&size, record + 8, sizeof size);
    batch.append(record + kRecordHeader, size);
    found->read += record_bytes(size);
    ++expected;
    last = found;
  }
  // Taken off: room in the queue again, before the disk is written to.
  m_taken.store(expected, std::memory_order_release);
  return expected;
}

void NonBlockingWriter::forget_ended_producers() {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_producers, [](const std::shared_ptr<Producer>& producer) {
    // Ended first, then looked at: every line it queued is in sight.
    if (!producer->abandoned.load(std::memory_order_acquire)) return false;
    const Block* head = producer->head;
    return head->next.load(std::memory_order_acquire) == nullptr &&
           producer->read >= head->committed.load(std::memory_order_acquire);
  });
}

void NonBlockingWriter::run() {
  // A batch buffer that grew this large during a burst is given back afterwards.
  constexpr std::size_t kKeptBufferBytes = 4 * 1024 * 1024;
  // The end waits for this thread to write what is queued, also when the
  // program runs at nice 19 next to a busy loop.
  ask_for_a_short_time_slice();
  std::string batch;
  int empty_polls = 0;
  std::uint64_t written = 0;
  for (;;) {
    const std::uint64_t taken = take_lines(batch);
    const bool progressed = taken != written;
    const bool full = batch.size() >= kPassBytes;
    if (!batch.empty()) {
      m_write_began.store(steady_now_ns(), std::memory_order_release);
      m_write(batch);
      m_write_began.store(0, std::memory_order_release);
      batch.clear();
      if (batch.capacity() > kKeptBufferBytes) batch.shrink_to_fit();
    }
    written = taken;
    forget_ended_producers();

    bool stopping = false;
    bool flushing = false;
    {
      std::lock_guard lock(m_mutex);
      m_written = written;
      stopping = m_stopping;
      flushing = m_flush_target > written;
    }
    m_written_cv.notify_all();
    const bool behind = m_next_ticket.load(std::memory_order_seq_cst) != written;
    if (stopping && !behind) return;
    if (full) continue;  // more is waiting already

    if (flushing || stopping) {
      // Someone waits for lines already queued: look again at once, or after
      // a pause when the next one is still on its way.
      if (!progressed) std::this_thread::sleep_for(kGapPause);
      continue;
    }
    empty_polls = progressed ? 0 : empty_polls + 1;
    if (empty_polls < kPollsBeforeSleep || behind) {
      // While lines keep coming they are picked up without wake-ups.
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, kPollInterval, [&] { return m_wake_pending; });
      m_wake_pending = false;
      continue;
    }
    // Asleep until an emitter, a flush or the stop wakes it. Announced first
    // and then checked, so that a line queued meanwhile is never left behind.
    m_sleeping.store(true, std::memory_order_seq_cst);
    if (m_next_ticket.load(std::memory_order_seq_cst) != written) {
      m_sleeping.store(false, std::memory_order_relaxed);
      continue;
    }
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_wake_pending; });
    m_wake_pending = false;
    lock.unlock();
    m_sleeping.store(false, std::memory_order_relaxed);
    empty_polls = 0;
  }
}

}  // namespace quillset::logging
