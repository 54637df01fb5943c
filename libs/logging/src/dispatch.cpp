/*
 * Keeps the process-wide subscriber and an optional test capture as atomic pointers and sends each
 * event to exactly one of them. While a capture is set, it gets every event and every level and
 * target count as enabled; otherwise the installed subscriber both decides and receives. A
 * subscriber can be installed only once and is then never deleted.
 */
#include <atomic>

#include "quillset/logging/log.h"

namespace quillset::logging {
namespace detail {
// Set once and never freed: threads may still emit while the process exits.
std::atomic<Subscriber*> g_subscriber{nullptr};
// Test captures take precedence while alive.
std::atomic<Subscriber*> g_capture{nullptr};
}  // namespace detail

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
  }
  // Reached only for a value outside the four named levels.
  return "UNKNOWN";
}

bool set_global_subscriber(std::unique_ptr<Subscriber> subscriber) {
  Subscriber* expected = nullptr;
  // The swap succeeds only from null, so a second call fails and its unique_ptr destroys the
  // rejected subscriber on return.
  if (detail::g_subscriber.compare_exchange_strong(expected, subscriber.get(), std::memory_order_acq_rel)) {
    subscriber.release();  // lives for the rest of the process
    return true;
  }
  return false;
}

bool has_global_subscriber() { return detail::g_subscriber.load(std::memory_order_acquire) != nullptr; }

namespace detail {

bool set_capture_subscriber(Subscriber* capture, Subscriber* expected) noexcept {
  // Replaces the capture only while it still equals `expected`; on a mismatch nothing changes and
  // false is returned.
  return g_capture.compare_exchange_strong(expected, capture, std::memory_order_acq_rel);
}

bool enabled(Level level, std::string_view target) noexcept {
  // A capture bypasses the filter so that it sees every event.
  if (g_capture.load(std::memory_order_acquire) != nullptr) return true;
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  return subscriber != nullptr && subscriber->enabled(level, target);
}

void dispatch(Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields) noexcept {
  const Event event{level, target, message, fields.begin(), fields.size()};
  // The capture takes the event alone: while one is set, the global subscriber receives nothing.
  if (auto* capture = g_capture.load(std::memory_order_acquire)) {
    capture->on_event(event);
    return;
  }
  if (Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire)) {
    subscriber->on_event(event);
  }
}

}  // namespace detail
}  // namespace quillset::logging
