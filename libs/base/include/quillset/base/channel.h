#pragma once
// An unbounded multi-producer, single-consumer queue between threads. The
// receiving end learns that the conversation is over once every sender is gone
// and nothing is left to read; a sender learns when the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillset {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool receive_ended = false;
};
}  // namespace detail

template <class T>
class Receiver;

// Ends, from any thread, the receive that another thread is blocked in and
// every later one, as if every sender had gone: for an owner that stops
// listening while senders it does not control (a detached thread) still live.
template <class T>
class ReceiveEnder {
 public:
  void end() const {
    const auto state = m_state.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->receive_ended = true;
    }
    state->ready.notify_all();
  }

 private:
  friend class Receiver<T>;
  explicit ReceiveEnder(std::weak_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  std::weak_ptr<detail::ChannelState<T>> m_state;
};

enum class TryRecvStatus { Value, Empty, Disconnected };

template <class T>
struct TryRecv {
  TryRecvStatus status;
  std::optional<T> value;
};

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : m_state(other.m_state) {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      ++m_state->senders;
    }
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!m_state) return false;
    {
      std::lock_guard lock(m_state->mutex);
      if (!m_state->receiver_alive) return false;
      m_state->queue.push_back(std::move(value));
    }
    m_state->ready.notify_one();
    return true;
  }

  // Drops this end now instead of at destruction.
  void reset() {
    if (!m_state) return;
    bool last = false;
    {
      std::lock_guard lock(m_state->mutex);
      last = --m_state->senders == 0;
    }
    if (last) m_state->ready.notify_all();
    m_state.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Blocks without a time-out; nullopt once all senders are gone and the
  // queue is empty, or once an ender ended the receiving.
  std::optional<T> recv() {
    if (!m_state) return std::nullopt;
    std::unique_lock lock(m_state->mutex);
    m_state->ready.wait(lock,
                        [&] { return !m_state->queue.empty() || m_state->senders == 0 || m_state->receive_ended; });
    if (m_state->receive_ended || m_state->queue.empty()) return std::nullopt;
    T value = std::move(m_state->queue.front());
    m_state->queue.pop_front();
    return value;
  }

  ReceiveEnder<T> ender() const { return ReceiveEnder<T>(m_state); }

  TryRecv<T> try_recv() {
    if (!m_state) return {TryRecvStatus::Disconnected, std::nullopt};
    std::lock_guard lock(m_state->mutex);
    if (!m_state->queue.empty()) {
      T value = std::move(m_state->queue.front());
      m_state->queue.pop_front();
      return {TryRecvStatus::Value, std::move(value)};
    }
    return {m_state->senders == 0 ? TryRecvStatus::Disconnected : TryRecvStatus::Empty, std::nullopt};
  }

  void reset() {
    if (!m_state) return;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->receiver_alive = false;
      m_state->queue.clear();
    }
    m_state.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quillset
