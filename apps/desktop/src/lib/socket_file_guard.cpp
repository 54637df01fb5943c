#include "lib/socket_file_guard.h"

#include <unistd.h>

namespace quillset_desktop {

void SocketFileGuard::release() noexcept {
  if (!m_path) return;
  (void)::unlink(m_path->c_str());
  m_path.reset();
}

}  // namespace quillset_desktop
