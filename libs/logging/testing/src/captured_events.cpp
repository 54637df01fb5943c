/*
 * Collects logging events in memory for tests. The constructor registers the object as the capture
 * subscriber and ends the process if that fails. `on_event` copies each event, with its fields and
 * the emitting thread's name, into a list guarded by a mutex. The queries take a locked snapshot
 * and then filter it. The destructor deregisters by passing null together with itself.
 */
#include "quillset/logging/testing/captured_events.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>

#include "quillset/base/check.h"
#include "quillset/logging/thread_name.h"

namespace quillset::logging {
namespace testing {

// Searches the fields in the order they were recorded, so if a name occurs twice the first one's
// text is returned; gives nullopt when no field has the name.
std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.text;
  }
  return std::nullopt;
}

// Names come in recording order, with duplicates kept.
std::vector<std::string> CapturedEvent::field_names() const {
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  return names;
}

CapturedEvents::CapturedEvents() {
  quillset::install_terminate_handler();
  if (!detail::set_capture_subscriber(this, nullptr)) {
    std::fputs("CapturedEvents: only one capture may be alive at a time\n", stderr);
    std::abort();
  }
}

CapturedEvents::~CapturedEvents() { (void)detail::set_capture_subscriber(nullptr, this); }

void CapturedEvents::on_event(const Event& event) noexcept {
  if (event.level == Level::Error) {
    // Written at once as well: a library that logs an error and then aborts
    // (a gRPC assertion) would otherwise take the reason along.
    std::fprintf(stderr, "ERROR %.*s: %.*s\n", static_cast<int>(event.target.size()), event.target.data(),
                 static_cast<int>(event.message.size()), event.message.data());
    std::fflush(stderr);
  }
  // The target, message and field texts are copied into owned strings, so the stored event does
  // not depend on the incoming event's views after this returns. The thread name is read here, on
  // the emitting thread.
  CapturedEvent copy{event.level, std::string(event.target), std::string(event.message), {}, current_thread_name()};
  for (const Field& f : event) copy.fields.push_back({std::string(f.name), f.kind, std::string(f.text)});
  // The lock covers only the push; the copying above runs outside it.
  std::lock_guard lock(m_mutex);
  m_events.push_back(std::move(copy));
}

std::vector<CapturedEvent> CapturedEvents::all() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy of the whole list, so callers can iterate it without holding the lock.
  return m_events;
}

std::vector<CapturedEvent> CapturedEvents::with_target(std::string_view target) const {
  std::vector<CapturedEvent> out;
  // `all()` hands back a fresh copy, so moving its elements out leaves the stored list untouched.
  for (auto& e : all()) {
    if (e.target == target) out.push_back(std::move(e));
  }
  return out;
}

std::vector<CapturedEvent> CapturedEvents::with_message(std::string_view message) const {
  std::vector<CapturedEvent> out;
  for (auto& e : all()) {
    if (e.message == message) out.push_back(std::move(e));
  }
  return out;
}

void CapturedEvents::clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

}  // namespace testing
}  // namespace quillset::logging
