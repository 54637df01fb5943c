#pragma once
// A registration (an observer, a window-closed handler, an appearance
// observer) that ends when its Subscription is dropped. `detach()` hands the
// registration to the framework instead: it then lives as long as the
// entities or window it concerns.

#include <functional>
#include <utility>

namespace quillset::gui {

// What an observer answers after each call.
enum class ObserverOutcome { Keep, Unsubscribe };

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> unsubscribe) : m_unsubscribe(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept : m_unsubscribe(std::exchange(other.m_unsubscribe, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      m_unsubscribe = std::exchange(other.m_unsubscribe, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Keeps the registration alive without this handle.
  void detach() && { m_unsubscribe = nullptr; }

  // Ends the registration now.
  void reset() {
    if (auto unsubscribe = std::exchange(m_unsubscribe, nullptr)) {
      unsubscribe();
    }
  }

 private:
  std::function<void()> m_unsubscribe;
};

}  // namespace quillset::gui
