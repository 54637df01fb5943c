// Opening a URL in the desktop's default browser: the handler's desktop entry
// read and its Exec line expanded on a worker, and the browser spawned there.
#include "browser_launch.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "quillset/base/standard_error.h"
#include "quillset/gui/quit_signals.h"
#include "quillset/logging/log.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kAppTarget = "gui::app";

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
  // The browser starts with the signal mask and the usual dispositions this
  // process was started with, whatever it set up for itself: the quit
  // signals it blocks for its signal thread, SIGPIPE ignored.
  const sigset_t started_with = signal_mask_before_quit_signals();
  posix_spawnattr_setsigmask(&attributes, &started_with);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Our descriptor 2 does not block (base/standard_error.h): the browser
  // gets the standard error we were started with, which blocks as it expects.
  if (const int started_with = quillset::standard_error_started_with(); started_with != STDERR_FILENO) {
    posix_spawn_file_actions_adddup2(&actions, started_with, STDERR_FILENO);
  }
  // Then standard input, output and error only: what we were handed without
  // close-on-exec (a pipe of the launching shell) and what a library opens
  // without it (libcurl's sockets, while a request runs) are not its
  // business, and a pipe it holds would never see its end.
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

void open_in_default_browser(std::string_view url) {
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

}  // namespace quillset::gui::detail
