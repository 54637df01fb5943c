#pragma once
// What the stores read of the calling thread's PromptScope.

#include <optional>

#include "quillset/keyring/error.h"

namespace quillset::keyring::detail {

// The error of a prompt that was dismissed or failed earlier in this
// thread's scope; empty outside a scope or while no prompt was refused.
const std::optional<Error>& refused_prompt();
// Remembers a refused prompt for the rest of this thread's scope (nothing
// outside a scope).
void remember_refused_prompt(const Error& error);

}  // namespace quillset::keyring::detail
