#pragma once
// Owns the single-instance socket path for the process entry: releasing it
// removes the file at that path, whatever the guard managed to do (a copy
// that ran unguarded removes the path too), and ignores every error.

#include <optional>
#include <utility>

#include "lib/launch_config.h"

namespace quillset_desktop {

class SocketFileGuard {
 public:
  explicit SocketFileGuard(RawPath path) : m_path(std::move(path)) {}
  SocketFileGuard(SocketFileGuard&& other) noexcept : m_path(std::exchange(other.m_path, std::nullopt)) {}
  SocketFileGuard& operator=(SocketFileGuard&&) = delete;
  SocketFileGuard(const SocketFileGuard&) = delete;
  SocketFileGuard& operator=(const SocketFileGuard&) = delete;
  ~SocketFileGuard() { release(); }

  // Removes the file now instead of at destruction.
  void release() noexcept;

  const std::optional<RawPath>& path() const noexcept { return m_path; }

 private:
  std::optional<RawPath> m_path;
};

}  // namespace quillset_desktop
