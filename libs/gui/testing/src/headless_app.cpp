#include "quillset/gui/testing/headless_app.h"

#include <glib.h>

namespace quillset::gui::testing {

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
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

HeadlessApp::HeadlessApp() : m_core(std::make_shared<detail::AppCore>(g_main_context_default())) {}

HeadlessApp::~HeadlessApp() {
  run_pending();
  m_core.reset();
}

AppContext& HeadlessApp::cx() { return m_core->context(); }
detail::AppCore& HeadlessApp::core() { return *m_core; }

bool HeadlessApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const bool reached = pump_until([&] { return done() || m_core->has_failure(); }, timeout);
  if (auto failure = m_core->take_failure()) {
    std::rethrow_exception(failure);
  }
  return reached;
}

void HeadlessApp::run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace quillset::gui::testing
