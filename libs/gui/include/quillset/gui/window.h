#pragma once
// An open window: its root view, appearance (light or dark, following the
// desktop), decorations, focus, and the window-management requests
// (activate, minimise, maximise, close). A WindowHandle names a window from
// code that does not hold it (the ping task); updating through it fails once
// the window is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/focus.h"
#include "quillset/gui/style.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/window_appearance.h"
#include "quillset/gui/window_options.h"

namespace quillset::gui {

class AnyView;
namespace detail {
class WindowState;
struct WindowAccess;
}

class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(std::uint64_t id) : m_id(id) {}
  std::uint64_t id() const { return m_id; }
  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;

  // Runs `f(window, cx)` on the window, or fails when it is gone or the
  // application is quitting.
  template <class F>
  auto update(AppContext& cx, F&& f) const
      -> quillset::Result<std::invoke_result_t<F&&, Window&, AppContext&>, WindowError>;

 private:
  std::uint64_t m_id = 0;
};

class Window {
 public:
  explicit Window(detail::WindowState& state) : m_state(&state) {}

  WindowHandle handle() const;
  AppContext& app() const;

  // Raise and focus.
  void activate();
  void minimize();
  void toggle_maximize();
  // Closes the window; the window-closed handlers run once it is gone.
  void close();

  WindowAppearance appearance() const;
  // Called on the UI thread whenever the appearance changes.
  Subscription observe_appearance(std::function<void(Window& window, AppContext& cx)> observer);

  // Whether the window manager draws the frame (then the view draws no title
  // bar of its own).
  WindowDecorations decorations() const;
  bool uses_server_side_decorations() const { return decorations() == WindowDecorations::Server; }

  // Asks for the window to be re-rendered and restyled.
  void refresh();

  Size size() const;
  // The options the window was opened with (the kit's title bar reads the
  // window-control position from them).
  const WindowOptions& options() const;
  // Whether the window is maximised now; the window re-renders when it changes.
  bool is_maximized() const;
  const AnyView* root_view() const;

  // Loads, in idle time once the window has been drawn, the fonts that text
  // in these styles will use (their size, weight and family over the
  // window's own font), so that the frame first showing such text does not
  // wait for its font to be matched and loaded. Text the first frame shows
  // has its fonts loaded by then anyway.
  void preload_fonts(std::vector<Style> text_styles);

  void focus(const FocusHandle& handle);
  bool is_focused(const FocusHandle& handle) const;

 private:
  friend struct detail::WindowAccess;
  detail::WindowState* m_state;
};

namespace detail {
// The state behind a window, for the layer's sources and its test support.
struct WindowAccess {
  static WindowState& state(const Window& window) { return *window.m_state; }
};
}  // namespace detail

namespace detail {
// The window system behind an application with a display; absent in
// headless use.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual quillset::Result<WindowHandle, WindowError> open(const WindowOptions& options, BuildRootView build) = 0;
  virtual std::vector<WindowHandle> list() const = 0;
  virtual Window* find(std::uint64_t id) = 0;
  virtual bool is_quitting() const = 0;
  virtual void quit() = 0;
  virtual void activate(Activation activation) = 0;
  virtual void entity_notified(EntityId id) = 0;
  virtual void restyle_all() = 0;
  virtual void open_url(std::string_view url) = 0;
  virtual void identity_changed(const AppIdentity& identity) = 0;
};
}  // namespace detail

template <class F>
auto WindowHandle::update(AppContext& cx, F&& f) const
    -> quillset::Result<std::invoke_result_t<F&&, Window&, AppContext&>, WindowError> {
  using R = std::invoke_result_t<F&&, Window&, AppContext&>;
  QUILLSET_GUI_ASSERT_UI_THREAD(detail::CoreAccess::core(cx));
  auto found = detail::CoreAccess::core(cx).find_window(m_id);
  if (!found) {
    return quillset::Unexpected(found.error());
  }
  Window& window = **found;
  detail::CoreAccess::core(cx).begin_update();
  struct EndUpdate {
    detail::AppCore& core;
    ~EndUpdate() { core.end_update(); }
  } end_update{detail::CoreAccess::core(cx)};
  if constexpr (std::is_void_v<R>) {
    std::invoke(std::forward<F>(f), window, cx);
    return {};
  } else {
    return std::invoke(std::forward<F>(f), window, cx);
  }
}

}  // namespace quillset::gui
