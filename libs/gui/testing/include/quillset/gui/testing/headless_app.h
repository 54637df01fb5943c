#pragma once
// An application without a display for tests of entities, observers and
// tasks: the UI thread is the test's thread, and `run_until` pumps the
// default GLib main context until a condition holds or a time-out passes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // Pumps until every background job started with a reply (not the detached
  // ones) has come back and its reply has been applied or dropped on the UI
  // thread; false on time-out.
  bool run_until_background_settled(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  detail::AppCore& core();

  // From now on AppContext::open_url hands each URL to `handler` on the UI
  // thread, in place of the desktop's browser (headless, nothing else is
  // opened). The handler must not wait for anything.
  void capture_opened_urls(std::function<void(std::string_view url)> handler);

 private:
  std::shared_ptr<detail::AppCore> m_core;
};

// Shared by HeadlessApp and DisplayApp.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace quillset::gui::testing
