#pragma once
// Test support: capture every event the program emits, from any thread,
// while a CapturedEvents object is alive. It takes precedence over the
// process-wide subscriber and enables every level of every target.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/logging/log.h"

namespace quillset::logging::testing {

struct CapturedField {
  std::string name;
  ValueKind kind;
  std::string text;
};

struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<CapturedField> fields;
  std::string thread_name;

  // The field's text, or nullopt when the event has no such field.
  std::optional<std::string> field(std::string_view name) const;
  // Field names in order, e.g. {"operation", "outcome"}.
  std::vector<std::string> field_names() const;
};

class CapturedEvents : private Subscriber {
 public:
  CapturedEvents();
  ~CapturedEvents();
  CapturedEvents(const CapturedEvents&) = delete;
  CapturedEvents& operator=(const CapturedEvents&) = delete;

  std::vector<CapturedEvent> all() const;
  // Events whose target equals `target` exactly.
  std::vector<CapturedEvent> with_target(std::string_view target) const;
  // Events whose message equals `message` exactly.
  std::vector<CapturedEvent> with_message(std::string_view message) const;
  void clear();

 private:
  bool enabled(Level, std::string_view) const noexcept override { return true; }
  void on_event(const Event& event) noexcept override;

  mutable std::mutex m_mutex;
  std::vector<CapturedEvent> m_events;
};

}  // namespace quillset::logging::testing
