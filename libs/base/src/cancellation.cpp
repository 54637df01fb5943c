/*
 * Keeps, per thread, the current stop token and work runner; a CancellationScope swaps in its own
 * pair and puts the previous one back when destroyed, and hold_the_end holds the runner's end and
 * switches the thread to its overdue token.
 */
#include "quillset/base/cancellation.h"

#include <utility>

namespace quillset {
namespace {
thread_local std::stop_token t_current;
thread_local std::shared_ptr<detail::WorkRunner> t_runner;
}  // namespace

std::stop_token current_cancellation() { return t_current; }

// The exchanged-out pair is kept in the scope, so nested scopes restore each other in reverse
// order.
CancellationScope::CancellationScope(std::stop_token token, std::shared_ptr<detail::WorkRunner> runner)
    : m_previous(std::exchange(t_current, std::move(token))), m_previous_runner(std::exchange(t_runner, std::move(runner))) {}

CancellationScope::~CancellationScope() {
  t_current = std::move(m_previous);
  t_runner = std::move(m_previous_runner);
}

EndHold& EndHold::operator=(EndHold&& other) noexcept {
  if (this != &other) {
    release();
    m_runner = std::move(other.m_runner);
  }
  return *this;
}

// Emptied before the call, so a second release or the later destructor releases nothing.
void EndHold::release() noexcept {
  if (auto runner = std::exchange(m_runner, nullptr)) runner->release_end();
}

// Outside any scope with a runner, the hold is empty but given; nullopt only when the runner
// refuses to hold.
std::optional<EndHold> hold_the_end() {
  if (!t_runner) return EndHold();
  if (!t_runner->hold_end()) return std::nullopt;
  // Restored with the rest of the thread's scope when the work ends.
  t_current = t_runner->overdue();
  return EndHold(t_runner);
}

}  // namespace quillset
