#pragma once
// The application context: what every UI-thread callback receives. It is the
// one place to create entities, observe them, spawn tasks on the foreground
// and background executors, open and list windows, register window-closed
// handlers, open URLs, set the application identity, and quit. Entity
// updates hand out a Context<T>, which is an AppContext bound to one entity.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/gui/asset_source.h"
#include "quillset/gui/color.h"
#include "quillset/gui/detail/app_core.h"
#include "quillset/gui/focus.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/task.h"
#include "quillset/gui/window_options.h"

namespace quillset::gui {

template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;
class AnyView;
class Window;
class WindowHandle;
struct ActionRegistration;
class WeakAppContext;
namespace detail {
struct CoreAccess;
}

// The platform's view of the application: the id names it to the desktop
// (a reverse-domain identifier), the name is shown to the user.
struct AppIdentity {
  std::string id;
  std::string name;
};

enum class Activation {
  IgnoringOtherApps,  // come to the front even if another application is active
  Polite,
};

// The window's content: called once while the window opens.
using BuildRootView = std::function<AnyView(Window& window, AppContext& cx)>;

class AppContext {
 public:
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  virtual ~AppContext() = default;

  // --- entities -----------------------------------------------------------
  // `build` receives the new entity's context (to observe, spawn, take a
  // focus handle) and returns the value.
  template <class T, class Build>
    requires std::is_invocable_r_v<T, Build&, Context<T>&>
  Entity<T> new_entity(Build&& build);
  template <class T>
  Entity<T> new_entity(T value);

  // The application holds `entity` until its end, after the end has served
  // the work it waits for: for what must outlive its windows (the stores).
  template <class T>
  void keep_until_end(const Entity<T>& entity);

  // Calls `f(observed, cx)` after `observed` notifies, once the update that
  // notified has ended. `f` may return ObserverOutcome; the subscription ends
  // on Unsubscribe or when `observed` is gone.
  template <class E, class F>
  Subscription observe(const Entity<E>& observed, F&& f);

  // --- executors ----------------------------------------------------------
  // A step on the UI thread, run after the current callback has returned.
  // `step(cx)` or `step(cx, scope)`.
  template <class F>
  Task spawn(F&& step);

  // `work()` on a pool thread, then `then(result, cx)` (or `then(cx)` when
  // the work returns nothing; a trailing TaskScope& may be taken) on the UI
  // thread, unless the Task was dropped meanwhile. `on_quit` says what the
  // application's end does with the work; Cancel unless given.
  template <class Work, class Then>
  Task spawn_background(Work&& work, Then&& then);
  template <class Work, class Then>
  Task spawn_background(OnQuit on_quit, Work&& work, Then&& then);

  // Blocking work with no continuation; the application's end treats it as
  // `on_quit` says.
  template <class Work>
  void spawn_background_detached(OnQuit on_quit, Work&& work);

  // Continue the chain of `scope` with another background step, of the kind
  // the chain was started with.
  template <class Work, class Then>
  void spawn_background_in(const TaskScope& scope, Work&& work, Then&& then);

  // --- application --------------------------------------------------------
  void set_identity(const AppIdentity& identity);
  AppIdentity identity() const;
  void activate(Activation activation);
  // Begins quitting (see on_quit), then ends the event loop.
  void quit();
  // Called once on the UI thread when quitting begins, whatever began it
  // (the program's quit, a quit signal, a failure), before the background
  // work that can be cancelled is cancelled.
  Subscription on_quit(std::function<void(AppContext& cx)> handler);
  // Opens `url` with the desktop's default handler for its scheme; the result
  // is not awaited (a failure is logged).
  void open_url(std::string_view url);

  const AssetSource& assets() const;
  void set_asset_source(std::shared_ptr<const AssetSource> assets);

  // Registrations of the process's actions, read when the application was
  // created, in registration order.
  std::vector<const ActionRegistration*> actions() const;

  // --- windows ------------------------------------------------------------
  [[nodiscard]] quillset::Result<WindowHandle, WindowError> open_window(const WindowOptions& options,
                                                                        BuildRootView build);
  std::vector<WindowHandle> windows() const;
  // Called after a window has been closed and removed from `windows()`.
  Subscription on_window_closed(std::function<void(AppContext& cx)> handler);

  FocusHandle focus_handle();

  // --- styling (the component kit installs these) -------------------------
  void set_color_resolver(ColorResolver resolver);
  std::optional<Rgba> resolve_color(std::string_view key) const;
  // Pixel size of one rem (the UI font size).
  void set_rem_size(float pixels);
  float rem_size() const;
  // CSS the kit adds to every window (its components' looks), rebuilt at
  // every restyle.
  void set_stylesheet_hook(StylesheetHook hook);
  // Re-applies colours and styles to every open window at once and re-renders
  // them (after a theme change).
  void restyle_all_windows();

  // A handle on this application that does not keep it alive.
  WeakAppContext downgrade() const;

 protected:
  explicit AppContext(detail::AppCore& core) : m_core(&core) {}
  friend class detail::AppCore;
  friend struct detail::CoreAccess;

  detail::AppCore* m_core;
};

namespace detail {
// The application state behind a context, for the layer's own templates
// (entities, windows) that must reach it from a header.
struct CoreAccess {
  static AppCore& core(const AppContext& cx) { return *cx.m_core; }
};
}  // namespace detail

// The application seen from an object that outlives it (the kit's
// process-wide theme): usable while the application runs, inert afterwards.
class WeakAppContext {
 public:
  WeakAppContext() = default;

  // Runs `f(cx)` on the UI thread's context while the application still
  // exists; false once it is gone.
  template <class F>
  bool update(F&& f) const {
    auto core = m_core.lock();
    if (!core) {
      return false;
    }
    std::forward<F>(f)(core->context());
    return true;
  }

 private:
  friend class AppContext;
  explicit WeakAppContext(std::weak_ptr<detail::AppCore> core) : m_core(std::move(core)) {}

  std::weak_ptr<detail::AppCore> m_core;
};

inline WeakAppContext AppContext::downgrade() const { return WeakAppContext(m_core->weak_from_this()); }

}  // namespace quillset::gui

// Last, not with the includes above: entity.h defines AppContext's member
// templates (new_entity, observe, spawn, spawn_background) and needs the
// whole class first; every caller of those templates gets them by including
// this header alone.
#include "quillset/gui/entity.h"
