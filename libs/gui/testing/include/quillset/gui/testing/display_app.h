#pragma once
// A real GTK application under the test's private Xvfb display, driven step
// by step: the test calls into the context and pumps the loop until what it
// waits for has happened. `App::run` itself is tested through App.

#include <chrono>
#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "quillset/gui/app_context.h"
#include "quillset/gui/window.h"

namespace quillset::gui::testing {

class DisplayApp {
 public:
  // False from `ok()` when no display could be started.
  explicit DisplayApp(std::shared_ptr<const AssetSource> assets = nullptr);
  ~DisplayApp();
  DisplayApp(const DisplayApp&) = delete;
  DisplayApp& operator=(const DisplayApp&) = delete;

  bool ok() const { return m_ok; }
  AppContext& cx();
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void run_pending();

  // The GTK toplevel of an open window.
  GtkWindow* gtk_window(const WindowHandle& handle);
  Window* window(const WindowHandle& handle);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  bool m_ok = false;
};

// The widget named `id` (element ids become widget names) under `root`.
GtkWidget* find_widget(GtkWidget* root, std::string_view id);

}  // namespace quillset::gui::testing
