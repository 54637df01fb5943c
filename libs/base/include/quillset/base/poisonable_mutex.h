#pragma once
// A mutex that owns the value it guards and remembers, for the rest of the
// process, that a holder left by an exception: the value may then be half
// updated, so later holders are told and decide for themselves.

#include <exception>
#include <mutex>
#include <utility>

namespace quillset {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr)),
          m_lock(std::move(other.m_lock)),
          m_exceptions(other.m_exceptions),
          m_was_poisoned(other.m_was_poisoned) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_owner != nullptr && std::uncaught_exceptions() > m_exceptions) {
        m_owner->m_poisoned = true;
      }
    }

    // True when an earlier holder left by an exception before this lock was taken.
    bool poisoned() const noexcept { return m_was_poisoned; }

    T& operator*() noexcept { return m_owner->m_value; }
    T* operator->() noexcept { return &m_owner->m_value; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : m_owner(&owner),
          m_lock(owner.m_mutex),
          m_exceptions(std::uncaught_exceptions()),
          m_was_poisoned(owner.m_poisoned) {}

    PoisonableMutex* m_owner;
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions;
    bool m_was_poisoned;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : m_value(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  [[nodiscard]] Guard lock() { return Guard(*this); }

  bool is_poisoned() const {
    std::lock_guard lock(m_mutex);
    return m_poisoned;
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
  bool m_poisoned = false;  // guarded by m_mutex
};

}  // namespace quillset
