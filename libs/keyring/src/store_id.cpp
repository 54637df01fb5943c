/*
 * Builds a readable store identifier naming the keyring version, the caller's store kind and the
 * current system-clock creation time.
 */
#include "store_id.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quillset::keyring::detail {

std::string make_store_id(std::string_view kind) {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // The kind text is inserted verbatim, and a literal Z follows the seconds.
  return fmt::format("quillset-keyring {} {} store, created {:%Y-%m-%dT%H:%M:%S}Z", QUILLSET_KEYRING_VERSION, kind,
                     now);
}

}  // namespace quillset::keyring::detail
