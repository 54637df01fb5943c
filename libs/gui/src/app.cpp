#include "quillset/gui/app.h"

#include <exception>
#include <memory>
#include <utility>

#include <gtk/gtk.h>

#include "app_settings.h"
#include "gtk_window_system.h"
#include "quit_signals.h"
#include "quillset/gui/detail/app_core.h"

namespace quillset::gui {

using detail::AppCore;

struct App::Impl {
  std::shared_ptr<AppCore> core;
  GtkApplication* application = nullptr;
  quillset::MoveOnlyFunction<void(AppContext&)> on_launched;
  bool launched = false;
};

App::App(std::shared_ptr<const AssetSource> assets) : m_impl(std::make_unique<Impl>()) {
  m_impl->core = std::make_shared<AppCore>(g_main_context_default());
  m_impl->core->settings().assets = assets ? std::move(assets) : empty_asset_source();
  // No application id and not unique: uniqueness is the program's own
  // socket guard, and without an id GApplication stays off the session bus.
  m_impl->application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
}

App::~App() {
  m_impl->core->set_window_system(nullptr);
  g_object_unref(m_impl->application);
}

quillset::Result<void, AppError> App::run(quillset::MoveOnlyFunction<void(AppContext& cx)> on_launched) {
  detail::connect_session_bus();
  if (!gtk_init_check()) {
    // No application will launch: a quit signal from here on leaves the
    // program's own end (a fatal failure's status) to it.
    detail::quit_signals_application_ended();
    return quillset::Unexpected(AppError::NoDisplay);
  }
  Impl& impl = *m_impl;
  impl.on_launched = std::move(on_launched);
  impl.core->set_window_system(std::make_unique<detail::GtkWindowSystem>(*impl.core, impl.application));
  impl.core->set_failure_handler([core = impl.core.get()] { core->context().quit(); });
  g_signal_connect(impl.application, "activate", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (self->launched) {
                       return;
                     }
                     self->launched = true;
                     // The application quits when the program says so (its
                     // window-closed handler), not when no window is left.
                     g_application_hold(app);
                     detail::UiJob job([self](AppCore& core) {
                       // Until the callback has returned (or thrown) a quit
                       // signal may end the process at once.
                       struct Launched {
                         AppCore& core;
                         ~Launched() { detail::quit_signals_application_launched(core); }
                       } launched{core};
                       auto callback = std::move(self->on_launched);
                       callback(core.context());
                     });
                     self->core->run_ui_job(job);
                   }),
                   &impl);
  g_application_run(G_APPLICATION(impl.application), 0, nullptr);
  detail::quit_signals_application_ended();
  if (impl.launched) {
    g_application_release(G_APPLICATION(impl.application));
  }
  if (auto* windows = dynamic_cast<detail::GtkWindowSystem*>(impl.core->windows())) {
    windows->close_all();
  }
  // Work the end waits for may still need its steps on this thread.
  impl.core->serve_blocking_work();
  // Let destroyed windows finish before the application goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (auto failure = impl.core->take_failure()) {
    std::rethrow_exception(failure);
  }
  return {};
}

}  // namespace quillset::gui
