#pragma once
// Owns the single-instance socket path for the process entry: releasing it
// removes the file at that path, but only while it still is the socket this
// copy bound (same device and inode, checked under the guard's lock): a copy
// whose listener died, or one that is quitting while a new copy starts, must
// not delete the socket of the copy that took over, and a copy that ran
// unguarded bound nothing to remove. Every error is ignored.

#include <optional>
#include <utility>

#include "lib/launch_config.h"
#include "platform/single_instance/guard.h"

namespace quillset_desktop {

class SocketFileGuard {
 public:
  // `bound`: the file this copy bound at `path`, or none when it bound nothing.
  SocketFileGuard(RawPath path, RawPath lock_path, std::optional<platform::single_instance::SocketFileId> bound)
      : m_path(std::move(path)), m_lock_path(std::move(lock_path)), m_bound(bound) {}
  SocketFileGuard(SocketFileGuard&& other) noexcept
      : m_path(std::exchange(other.m_path, std::nullopt)),
        m_lock_path(std::move(other.m_lock_path)),
        m_bound(std::exchange(other.m_bound, std::nullopt)) {}
  SocketFileGuard& operator=(SocketFileGuard&&) = delete;
  SocketFileGuard(const SocketFileGuard&) = delete;
  SocketFileGuard& operator=(const SocketFileGuard&) = delete;
  ~SocketFileGuard() { release(); }

  // Removes the file now instead of at destruction.
  void release() noexcept;

  const std::optional<RawPath>& path() const noexcept { return m_path; }

 private:
  std::optional<RawPath> m_path;
  RawPath m_lock_path;
  std::optional<platform::single_instance::SocketFileId> m_bound;
};

}  // namespace quillset_desktop
