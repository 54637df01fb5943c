#pragma once
// A real GTK application under the test's private Xvfb display, driven step
// by step: the test calls into the context and pumps the loop until what it
// waits for has happened. `App::run` itself is tested through App.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "quillset/gui/app_context.h"
#include "quillset/gui/window.h"

namespace quillset::gui::testing {

// The upper bound of every wait for something the display does (mapped,
// allocated, drawn): generous, since a loaded machine is slow but not stuck,
// and a wait that runs out fails the test.
inline constexpr std::chrono::milliseconds kDisplayWait = std::chrono::seconds(30);

class DisplayApp {
 public:
  // False from `ok()`, and the reason in `error()`, when no display could be
  // started: the test must then fail (ASSERT_TRUE(app.ok()) << app.error()).
  explicit DisplayApp(std::shared_ptr<const AssetSource> assets = nullptr);
  ~DisplayApp();
  DisplayApp(const DisplayApp&) = delete;
  DisplayApp& operator=(const DisplayApp&) = delete;

  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }
  AppContext& cx();
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kDisplayWait);
  void run_pending();

  // Waits until `window` is mapped and has its size, then until it has drawn
  // a whole frame (styles, layout, paint) after this call; false on time-out.
  bool wait_until_drawn(GtkWindow* window, std::chrono::milliseconds timeout = kDisplayWait);

  // The GTK toplevel of an open window.
  GtkWindow* gtk_window(const WindowHandle& handle);
  Window* window(const WindowHandle& handle);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  bool m_ok = false;
  std::string m_error;
};

// The widget named `id` (element ids become widget names) under `root`.
GtkWidget* find_widget(GtkWidget* root, std::string_view id);

}  // namespace quillset::gui::testing
