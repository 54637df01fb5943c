#pragma once
// Test support: the desktop's keyring prompt (gcr-prompter's window) on this
// process's X display, found and answered as a person would, with xdotool.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "quillset/base/result.h"

namespace quillset::keyring::testing {

// Waits until the prompt window is shown (mapped) and returns its id. Gives
// up with an error after `limit`, or as soon as `ended()` says the call that
// should have prompted has already finished.
[[nodiscard]] Result<std::string, std::string> wait_for_prompt_window(std::chrono::milliseconds limit,
                                                                      const std::function<bool()>& ended);

// Types `password` into the prompt and confirms it with Return.
[[nodiscard]] Result<void, std::string> answer_prompt(const std::string& window, std::string_view password);

// Types `password` twice (the new password and its confirmation), as the
// prompt for a new keyring asks, and confirms with Return.
[[nodiscard]] Result<void, std::string> answer_new_password_prompt(const std::string& window,
                                                                   std::string_view password);

// Dismisses the prompt with Escape, as a person who declines it does.
[[nodiscard]] Result<void, std::string> dismiss_prompt(const std::string& window);

// Whether a prompt window is shown right now.
bool prompt_window_shown();

}  // namespace quillset::keyring::testing
