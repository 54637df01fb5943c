/*
 * Drives the gcr-prompter window from a test by running xdotool as a child process for each
 * action: a search for visible windows of that class, a focus, typed text and single key presses.
 * Every run goes through one helper that captures spawn success, wait status and output, and a
 * second helper turns a failed run into an error naming what was being attempted. Waiting polls
 * the search every 20 ms until a window id appears, the deadline passes, or the caller reports
 * that the prompting call has already ended. Answering and dismissing take a window id such as
 * wait_for_prompt_window returns.
 */
#include "quillset/keyring/testing/keyring_prompter.h"

#include <glib.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

namespace quillset::keyring::testing {

namespace {

// Outcome of one xdotool run: whether it could be spawned, its raw wait status (-1 until set) and
// its captured stdout and stderr.
struct Run {
  bool started = false;
  int status = -1;
  std::string out;
  std::string err;
};

// Takes the arguments by value because argv needs mutable char pointers into these strings, which
// must stay alive through the synchronous spawn; a spawn error's message comes first in `err`,
// followed by anything xdotool wrote to stderr.
Run xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  Run run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  run.started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                             &run.status, &error) != FALSE;
  if (error != nullptr) {
    run.err = error->message;
    g_error_free(error);
  }
  run.out = out != nullptr ? out : "";
  if (err != nullptr) {
    run.err += err;
  }
  g_free(out);
  g_free(err);
  return run;
}

// Success needs both a spawn and a clean wait status; g_spawn_check_wait_status rejects nonzero
// exits and deaths by signal.
bool succeeded(const Run& run) { return run.started && g_spawn_check_wait_status(run.status, nullptr); }

Result<void, std::string> checked(const Run& run, std::string_view doing) {
  if (!succeeded(run)) {
    return Unexpected(fmt::format("xdotool could not {}: {}", doing, run.err));
  }
  return {};
}

// The first mapped window of gcr-prompter, or empty.
Result<std::string, std::string> find_prompt_window() {
  auto run = xdotool({"search", "--onlyvisible", "--class", "gcr-prompter"});
  // Only a failure to spawn is an error here; the exit status is not checked, so a search that
  // finds nothing reads as no window rather than as a failure.
  if (!run.started) {
    return Unexpected(fmt::format("xdotool cannot be run: {}", run.err));
  }
  // xdotool prints one window id per line and only the first is kept; with empty output find
  // returns npos and substr yields an empty string, meaning no window yet.
  const auto end = run.out.find('\n');
  return run.out.substr(0, end);
}

}  // namespace

Result<std::string, std::string> wait_for_prompt_window(std::chrono::milliseconds limit,
                                                        const std::function<bool()>& ended) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto window = find_prompt_window();
    // A search that could not run ends the wait at once, since every later poll would fail the
    // same way.
    if (!window) {
      return window;
    }
    if (!window->empty()) {
      return window;
    }
    // Checked after the search, so a prompt that showed just before the call ended is still
    // returned.
    if (ended()) {
      return Unexpected(std::string("the call ended without showing a prompt"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Unexpected(fmt::format("no prompt window within {} ms", limit.count()));
}

Result<void, std::string> answer_prompt(const std::string& window, std::string_view password) {
  // The prompt grabs the keyboard once it is shown; focusing it as well makes
  // the keys land even before the grab.
  if (auto focused = checked(xdotool({"windowfocus", "--sync", window}), "focus the prompt"); !focused) {
    return focused;
  }
  // `--` keeps a password starting with '-' from being read as an option, and the keystrokes are
  // sent 20 ms apart.
  if (auto typed = checked(xdotool({"type", "--delay", "20", "--", std::string(password)}), "type"); !typed) {
    return typed;
  }
  return checked(xdotool({"key", "Return"}), "press Return");
}

Result<void, std::string> answer_new_password_prompt(const std::string& window, std::string_view password) {
  if (auto focused = checked(xdotool({"windowfocus", "--sync", window}), "focus the prompt"); !focused) {
    return focused;
  }
  // First pass types the new password and Tab moves to the confirmation field; second pass types
  // it again and Return submits; a failure in either pass stops before more keys are sent.
  for (const char* then : {"Tab", "Return"}) {
    if (auto typed = checked(xdotool({"type", "--delay", "20", "--", std::string(password)}), "type"); !typed) {
      return typed;
    }
    if (auto pressed = checked(xdotool({"key", then}), "press a key"); !pressed) {
      return pressed;
    }
  }
  return {};
}

Result<void, std::string> dismiss_prompt(const std::string& window) {
  if (auto focused = checked(xdotool({"windowfocus", "--sync", window}), "focus the prompt"); !focused) {
    return focused;
  }
  return checked(xdotool({"key", "Escape"}), "press Escape");
}

bool prompt_window_shown() {
  auto window = find_prompt_window();
  return window && !window->empty();
}

}  // namespace quillset::keyring::testing
