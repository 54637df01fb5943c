#include "lib/socket_file_guard.h"

#include <unistd.h>

#include "quillset/logging/log.h"

namespace quillset_desktop {

void SocketFileGuard::release() noexcept {
  if (!m_path) return;
  const auto found = platform::single_instance::socket_file_id(*m_path);
  if (m_bound && found == m_bound) {
    (void)::unlink(m_path->c_str());
  } else if (m_bound) {
    QLOG_DEBUG(platform::single_instance::kLogTarget,
               "The single-instance path no longer holds our socket; leaving it alone",
               field("operation", "single_instance_cleanup"), display_field("socket", *m_path));
  }
  m_path.reset();
  m_bound.reset();
}

}  // namespace quillset_desktop
