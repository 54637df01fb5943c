#pragma once
// An application without a display for tests of entities, observers and
// tasks: the UI thread is the test's thread, and `run_until` pumps the
// default GLib main context until a condition holds or a time-out passes.

#include <chrono>
#include <functional>
#include <memory>

#include "quillset/gui/app_context.h"

namespace quillset::gui::testing {

class HeadlessApp {
 public:
  HeadlessApp();
  ~HeadlessApp();
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  AppContext& cx();

  // Pumps the main context until `done()` is true; false on time-out. A
  // failure thrown by a callback meanwhile is rethrown here.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Pumps whatever is ready now, without waiting.
  void run_pending();

  detail::AppCore& core();

 private:
  std::shared_ptr<detail::AppCore> m_core;
};

// Shared by HeadlessApp and DisplayApp.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace quillset::gui::testing
