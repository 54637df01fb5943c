#include "gtk_window_system.h"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_settings.h"
#include "quit_signals.h"
#include "quillset/gui/app.h"
#include "quillset/gui/detail/gtk_host.h"
#include "quillset/gui/view.h"
#include "quillset/logging/log.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kAppTarget = "gui::app";
constexpr std::string_view kWindowTarget = "gui::window";

struct DestroyLink {
  GtkWindowSystem* system;
  WindowState* state;
};

// A browser start: the default handler is looked up on a worker (reading
// the desktop's mime lists and desktop files takes a while), and the start,
// on a worker too, is a posix_spawn, which does not copy this process's
// address space as the fork behind GLib's launch does. Only the display's
// part (its environment, the startup notification) is done on the UI thread.
struct UrlLaunch {
  std::string url;
  std::vector<std::string> environment;  // NAME=VALUE
  GAppLaunchContext* display_context = nullptr;
  // Found on the worker: the handler and what its desktop entry says.
  GAppInfo* handler = nullptr;
  std::vector<std::string> argv;
  std::string working_directory;
  bool startup_notification = false;
  std::string startup_id;

  UrlLaunch() = default;
  UrlLaunch(UrlLaunch&& other) noexcept
      : url(std::move(other.url)),
        environment(std::move(other.environment)),
        display_context(std::exchange(other.display_context, nullptr)),
        handler(std::exchange(other.handler, nullptr)),
        argv(std::move(other.argv)),
        working_directory(std::move(other.working_directory)),
        startup_notification(other.startup_notification),
        startup_id(std::move(other.startup_id)) {}
  UrlLaunch& operator=(UrlLaunch&&) = delete;
  ~UrlLaunch() {
    if (handler) g_object_unref(handler);
    if (display_context) g_object_unref(display_context);
  }
};

// The handler's desktop entry (nullptr when it has none); the caller frees it.
GKeyFile* desktop_entry_of(GAppInfo* handler) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(handler), "filename") == nullptr) return nullptr;
  gchar* filename = nullptr;
  g_object_get(handler, "filename", &filename, nullptr);
  if (filename == nullptr) return nullptr;
  GKeyFile* entry = g_key_file_new();
  const bool loaded = g_key_file_load_from_file(entry, filename, G_KEY_FILE_NONE, nullptr);
  g_free(filename);
  if (!loaded) {
    g_key_file_free(entry);
    return nullptr;
  }
  return entry;
}

// The Exec line's words with its field codes expanded for one URL, as desktop
// entries use them: %u %U %f %F take the URL (the
// URL is appended when none is there), %c the name, %k the file, %% a "%";
// the others (%i and the deprecated ones) drop out.
bool expand_exec_line(const char* exec, const std::string& url, GAppInfo* handler, std::vector<std::string>& argv) {
  gchar** words = nullptr;
  if (exec == nullptr || !g_shell_parse_argv(exec, nullptr, &words, nullptr)) return false;
  bool url_given = false;
  for (gchar** word = words; *word != nullptr; ++word) {
    const std::string_view text(*word);
    if (text == "%i") continue;
    std::string expanded;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%' || i + 1 == text.size()) {
        expanded.push_back(text[i]);
        continue;
      }
      switch (text[++i]) {
        case 'u':
        case 'U':
        case 'f':
        case 'F':
          if (!url_given) expanded += url;
          url_given = true;
          break;
        case 'c':
          if (const char* name = g_app_info_get_name(handler)) expanded += name;
          break;
        case 'k':
          if (g_object_class_find_property(G_OBJECT_GET_CLASS(handler), "filename") != nullptr) {
            gchar* filename = nullptr;
            g_object_get(handler, "filename", &filename, nullptr);
            if (filename != nullptr) expanded += filename;
            g_free(filename);
          }
          break;
        case '%':
          expanded.push_back('%');
          break;
        default:
          break;
      }
    }
    // A word that was only a field code with nothing to put there goes.
    if (!expanded.empty() || text.find('%') == std::string_view::npos) argv.push_back(std::move(expanded));
  }
  g_strfreev(words);
  if (!url_given) argv.push_back(url);
  return !argv.empty();
}

// A launch context carrying exactly `environment`, for GLib's own launch.
GAppLaunchContext* context_with(const std::vector<std::string>& environment) {
  GAppLaunchContext* context = g_app_launch_context_new();
  gchar** inherited = g_get_environ();
  for (gchar** entry = inherited; *entry != nullptr; ++entry) {
    if (const char* equals = std::strchr(*entry, '=')) {
      g_app_launch_context_unsetenv(context, std::string(*entry, static_cast<std::size_t>(equals - *entry)).c_str());
    }
  }
  g_strfreev(inherited);
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    g_app_launch_context_setenv(context, entry.substr(0, equals).c_str(), entry.c_str() + equals + 1);
  }
  return context;
}

void find_handler_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* launch = static_cast<UrlLaunch*>(data);
  if (gchar* scheme = g_uri_parse_scheme(launch->url.c_str())) {
    launch->handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
  }
  GKeyFile* entry = launch->handler ? desktop_entry_of(launch->handler) : nullptr;
  if (entry != nullptr) {
    launch->startup_notification =
        g_key_file_get_boolean(entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, nullptr);
    if (gchar* path = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_PATH, nullptr)) {
      launch->working_directory = path;
      g_free(path);
    }
    g_key_file_free(entry);
    if (expand_exec_line(g_app_info_get_commandline(launch->handler), launch->url, launch->handler, launch->argv)) {
      g_task_return_boolean(task, TRUE);
      return;
    }
    launch->argv.clear();
  }
  // No handler with a command line of its own (none set, or one GLib starts
  // some other way): GLib's launch, with the same environment.
  GAppLaunchContext* context = context_with(launch->environment);
  GError* error = nullptr;
  bool launched = false;
  if (launch->handler) {
    GList uris{const_cast<char*>(launch->url.c_str()), nullptr, nullptr};
    launched = g_app_info_launch_uris(launch->handler, &uris, context, &error);
  } else {
    launched = g_app_info_launch_default_for_uri(launch->url.c_str(), context, &error);
  }
  g_object_unref(context);
  if (launched) {
    g_task_return_boolean(task, TRUE);
  } else {
    g_task_return_error(task, error);
  }
}

void log_open_failure(std::string_view error) {
  QLOG_WARN(kAppTarget, "Could not open a URL in the default browser", field("operation", "open_url"),
            field("error", error));
}

// Starts the browser; the child is reaped by the main loop (GLib's child
// watch may be added from any thread).
bool spawn_browser(UrlLaunch& launch, std::string& error) {
  std::vector<char*> argv;
  for (auto& word : launch.argv) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : launch.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The browser starts with no signal blocked and the usual dispositions,
  // whatever this process set up for itself (a quit signal, SIGPIPE ignored).
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser gets standard input, output and error only: what we were
  // handed without close-on-exec (a pipe of the launching shell) and what a
  // library opens without it (libcurl's sockets, while a request runs) are
  // not its business, and a pipe it holds would never see its end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!launch.working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.working_directory.c_str());

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    error = fmt::format("Failed to execute child process “{}” ({})", launch.argv[0], std::strerror(spawned));
    return false;
  }
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return true;
}

void spawn_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  std::string failure;
  if (spawn_browser(*static_cast<UrlLaunch*>(data), failure)) {
    g_task_return_boolean(task, TRUE);
  } else {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", failure.c_str());
  }
}

void on_browser_started(GObject*, GAsyncResult* result, gpointer) {
  auto* launch = static_cast<UrlLaunch*>(g_task_get_task_data(G_TASK(result)));
  GError* error = nullptr;
  if (!g_task_propagate_boolean(G_TASK(result), &error)) {
    if (!launch->startup_id.empty()) g_app_launch_context_launch_failed(launch->display_context, launch->startup_id.c_str());
    log_open_failure(error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

void on_handler_found(GObject*, GAsyncResult* result, gpointer) {
  auto* found = static_cast<UrlLaunch*>(g_task_get_task_data(G_TASK(result)));
  GError* error = nullptr;
  if (!g_task_propagate_boolean(G_TASK(result), &error)) {
    log_open_failure(error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  if (found->argv.empty()) return;  // GLib started it
  auto launch = std::make_unique<UrlLaunch>(std::move(*found));
  if (launch->startup_notification && launch->display_context) {
    GFile* file = g_file_new_for_uri(launch->url.c_str());
    GList files{file, nullptr, nullptr};
    if (gchar* id = g_app_launch_context_get_startup_notify_id(launch->display_context, launch->handler, &files)) {
      launch->startup_id = id;
      launch->environment.push_back(std::string("DESKTOP_STARTUP_ID=") + id);
      g_free(id);
    }
    g_object_unref(file);
  }
  // Even a posix_spawn waits for the child's exec, which a loaded machine
  // can make long: the start runs on a worker too.
  GTask* task = g_task_new(nullptr, nullptr, on_browser_started, nullptr);
  g_task_set_task_data(task, launch.release(), [](gpointer data) { delete static_cast<UrlLaunch*>(data); });
  g_task_run_in_thread(task, spawn_on_worker);
  g_object_unref(task);
}

}  // namespace

GtkWindowSystem::GtkWindowSystem(AppCore& core, GtkApplication* application)
    : m_core(core), m_application(GTK_APPLICATION(g_object_ref(application))) {
  m_appearance = make_appearance_monitor([this] {
    for (auto& window : m_windows) {
      window->appearance_changed();
    }
  });
}

GtkWindowSystem::~GtkWindowSystem() {
  close_all();
  m_appearance.reset();
  g_object_unref(m_application);
}

quillset::Result<WindowHandle, WindowError> GtkWindowSystem::open(const WindowOptions& options, BuildRootView build) {
  if (!options.app_id.empty() && !m_core.settings().identity_id.empty() && options.app_id != m_core.settings().identity_id) {
    QLOG_DEBUG(kWindowTarget, "Window application id differs from the application identity; GTK uses the identity",
               field("operation", "window_open"), field("app_id", options.app_id));
  }
  auto owned = std::make_unique<WindowState>(*this, m_core, ++m_last_window_id, options);
  WindowState& state = *owned;
  m_windows.push_back(std::move(owned));
  g_signal_connect_data(state.gtk_window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* link = static_cast<DestroyLink*>(data);
                          link->system->window_destroyed(*link->state);
                        }),
                        new DestroyLink{this, &state},
                        [](gpointer data, GClosure*) { delete static_cast<DestroyLink*>(data); },
                        G_CONNECT_DEFAULT);

  AnyView root = build(state.window(), m_core.context());
  state.set_root(std::move(root));
  // The first frame shows the first render.
  state.render_now();
  gtk_window_present(state.gtk_window());
  return WindowHandle(state.id());
}

void GtkWindowSystem::window_destroyed(WindowState& state) {
  auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w.get() == &state; });
  if (it == m_windows.end()) {
    return;
  }
  state.detach_from_gtk();
  // Leave GTK's destroy emission before the state (and the root view it
  // holds) goes, then tell the handlers.
  std::shared_ptr<WindowState> doomed(std::move(*it));
  m_windows.erase(it);
  m_core.poster().post([doomed](AppCore& core) mutable {
    doomed.reset();
    if (!core.windows() || core.windows()->is_quitting()) {
      return;
    }
    core.run_window_closed_handlers();
  });
}

std::vector<WindowHandle> GtkWindowSystem::list() const {
  std::vector<WindowHandle> handles;
  for (const auto& window : m_windows) {
    if (!window->is_closed()) {
      handles.emplace_back(window->id());
    }
  }
  return handles;
}

Window* GtkWindowSystem::find(std::uint64_t id) {
  for (auto& window : m_windows) {
    if (window->id() == id && !window->is_closed()) {
      return &window->window();
    }
  }
  return nullptr;
}

void GtkWindowSystem::quit() {
  m_quitting = true;
  g_application_quit(G_APPLICATION(m_application));
}

void GtkWindowSystem::activate(Activation) {
  // GTK has no "ignore other applications" switch: presenting the window is
  // the whole request, and the window manager decides whether it comes up.
  GList* windows = gtk_application_get_windows(m_application);
  if (windows != nullptr) {
    gtk_window_present(GTK_WINDOW(windows->data));
  }
}

void GtkWindowSystem::entity_notified(EntityId id) {
  for (auto& window : m_windows) {
    if (window->rendered(id)) {
      window->schedule_render();
    }
  }
}

void GtkWindowSystem::restyle_all() {
  for (auto& window : m_windows) {
    window->render_now();
  }
}

void GtkWindowSystem::open_url(std::string_view url) {
  auto launch = std::make_unique<UrlLaunch>();
  launch->url = std::string(url);
  gchar** environment = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch->display_context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    environment = g_app_launch_context_get_environment(launch->display_context);
  } else {
    environment = g_get_environ();
  }
  for (gchar** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strchr(*entry, '=') != nullptr) launch->environment.emplace_back(*entry);
  }
  g_strfreev(environment);
  GTask* task = g_task_new(nullptr, nullptr, on_handler_found, nullptr);
  g_task_set_task_data(task, launch.release(), [](gpointer data) { delete static_cast<UrlLaunch*>(data); });
  g_task_run_in_thread(task, find_handler_on_worker);
  g_object_unref(task);
}

void GtkWindowSystem::identity_changed(const AppIdentity& identity) {
  // GTK names windows to the desktop (X11 WM_CLASS, Wayland app_id) after the
  // program name; the application id cannot change once registered.
  if (!identity.id.empty()) {
    g_set_prgname(identity.id.c_str());
    gtk_window_set_default_icon_name(identity.id.c_str());
  }
  if (!identity.name.empty() && g_strcmp0(g_get_application_name(), identity.name.c_str()) != 0) {
    g_set_application_name(identity.name.c_str());
  }
}

void GtkWindowSystem::close_all() {
  m_quitting = true;
  auto windows = std::move(m_windows);
  windows.clear();
}

}  // namespace quillset::gui::detail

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

void App::set_asset_source(std::shared_ptr<const AssetSource> assets) {
  m_impl->core->settings().assets = assets ? std::move(assets) : empty_asset_source();
}

quillset::Result<void, AppError> App::run(quillset::MoveOnlyFunction<void(AppContext& cx)> on_launched) {
  if (!gtk_init_check()) {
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
                       auto callback = std::move(self->on_launched);
                       callback(core.context());
                     });
                     self->core->run_ui_job(job);
                   }),
                   &impl);
  detail::set_quit_signal_target(impl.core.get());
  g_application_run(G_APPLICATION(impl.application), 0, nullptr);
  detail::set_quit_signal_target(nullptr);
  if (impl.launched) {
    g_application_release(G_APPLICATION(impl.application));
  }
  if (auto* windows = dynamic_cast<detail::GtkWindowSystem*>(impl.core->windows())) {
    windows->close_all();
  }
  // Let destroyed windows finish before the application goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (auto failure = impl.core->take_failure()) {
    std::rethrow_exception(failure);
  }
  return {};
}

std::string_view app_error_display(AppError error) {
  switch (error) {
    case AppError::NoDisplay:
      return "cannot open display";
  }
  return "";
}

}  // namespace quillset::gui

namespace quillset::gui::detail {

void set_core_assets(AppCore& core, std::shared_ptr<const AssetSource> assets) {
  core.settings().assets = std::move(assets);
}

void attach_gtk_window_system(AppCore& core, GtkApplication* application) {
  core.set_window_system(std::make_unique<GtkWindowSystem>(core, application));
}

GtkWindow* gtk_window_of(const Window& window) { return WindowAccess::state(window).gtk_window(); }

}  // namespace quillset::gui::detail
