#include "quillset/base/cancellation.h"

#include <utility>

namespace quillset {
namespace {
thread_local std::stop_token t_current;
}  // namespace

std::stop_token current_cancellation() { return t_current; }

CancellationScope::CancellationScope(std::stop_token token) : m_previous(std::exchange(t_current, std::move(token))) {}

CancellationScope::~CancellationScope() { t_current = std::move(m_previous); }

}  // namespace quillset
