/*
 * Removes the socket file this copy bound, at most once.
 */
#include "lib/socket_file_guard.h"


namespace quillset_desktop {

void SocketFileGuard::release() noexcept {
  if (!m_path) return;
  if (m_bound) platform::single_instance::remove_socket_file_if_ours(*m_path, m_lock_path, *m_bound);
  // Resetting both makes the destructor's later call do nothing.
  m_path.reset();
  m_bound.reset();
}

}  // namespace quillset_desktop
