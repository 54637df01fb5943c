/*
 * Runs an AppCore on the default GLib main context with no display at all. pump_until is the loop
 * used by both this app and DisplayApp: it iterates the context until a predicate holds or a
 * deadline passes. run_until also stops when the core records a failure and rethrows that failure.
 * capture_opened_urls swaps in a window system that opens no windows and only forwards URL
 * requests to the test.
 */
#include "quillset/gui/testing/headless_app.h"

#include <glib.h>

#include "quillset/base/check.h"
#include "quillset/gui/window.h"

namespace quillset::gui::testing {

namespace {

// No windows at all; only the URL opening is answered, by the test.
class UrlCapturingWindowSystem final : public detail::WindowSystem {
 public:
  // open always fails with NoDisplay, list is empty and find is null, so code under test sees no
  // windows; every other call is ignored.
  explicit UrlCapturingWindowSystem(std::function<void(std::string_view)> handler) : m_handler(std::move(handler)) {}

  quillset::Result<WindowHandle, WindowError> open(const WindowOptions&, BuildRootView) override {
    return quillset::Unexpected(WindowError::NoDisplay);
  }
  std::vector<WindowHandle> list() const override { return {}; }
  Window* find(std::uint64_t) override { return nullptr; }
  bool is_quitting() const override { return false; }
  void quit() override {}
  void activate(Activation) override {}
  void entity_notified(EntityId) override {}
  void restyle_all() override {}
  void open_url(std::string_view url) override { m_handler(url); }
  void identity_changed(const AppIdentity&) override {}

 private:
  std::function<void(std::string_view)> m_handler;
};

}  // namespace

// done is checked before each iteration, so an already true predicate returns true even with a
// zero timeout. The deadline is checked only between iterations.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // Wake at least every few milliseconds to look at the clock.
    GSource* tick = g_timeout_source_new(5);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // The source is destroyed whether or not it fired, so unfired timers do not pile up across
    // iterations.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

HeadlessApp::HeadlessApp() : m_core(std::make_shared<detail::AppCore>(g_main_context_default())) {
  quillset::install_terminate_handler();
}

HeadlessApp::~HeadlessApp() {
  run_pending();
  m_core.reset();
}

AppContext& HeadlessApp::cx() { return m_core->context(); }
detail::AppCore& HeadlessApp::core() { return *m_core; }

void HeadlessApp::capture_opened_urls(std::function<void(std::string_view url)> handler) {
  m_core->set_window_system(std::make_unique<UrlCapturingWindowSystem>(std::move(handler)));
}

bool HeadlessApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Including has_failure in the predicate ends the wait early. A recorded failure is rethrown
  // even when done was reached.
  const bool reached = pump_until([&] { return done() || m_core->has_failure(); }, timeout);
  if (auto failure = m_core->take_failure()) {
    std::rethrow_exception(failure);
  }
  return reached;
}

bool HeadlessApp::run_until_background_settled(std::chrono::milliseconds timeout) {
  // Waits until the core has no background replies outstanding.
  return run_until([this] { return m_core->background_replies_outstanding() == 0; }, timeout);
}

// Drains ready sources without blocking, the same way DisplayApp does.
void HeadlessApp::run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace quillset::gui::testing
