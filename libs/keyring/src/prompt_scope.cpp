/*
 * Tracks each thread's scope depth and the first refused prompt; only the outermost scope clears
 * it on exit.
 */
#include "quillset/keyring/prompt_scope.h"

#include "prompt_scope_state.h"

namespace quillset::keyring {

namespace {

struct ScopeState {
  int depth = 0;
  std::optional<Error> refused;
};

ScopeState& this_thread() {
  thread_local ScopeState state;
  return state;
}

}  // namespace

PromptScope::PromptScope() : m_outermost(this_thread().depth == 0) { ++this_thread().depth; }

PromptScope::~PromptScope() {
  auto& state = this_thread();
  --state.depth;
  if (m_outermost) {
    state.refused.reset();
  }
}

namespace detail {

const std::optional<Error>& refused_prompt() { return this_thread().refused; }

void remember_refused_prompt(const Error& error) {
  auto& state = this_thread();
  // Keeps the first refusal in a scope; outside any scope nothing is kept.
  if (state.depth > 0 && !state.refused) {
    state.refused = error;
  }
}

}  // namespace detail

}  // namespace quillset::keyring
