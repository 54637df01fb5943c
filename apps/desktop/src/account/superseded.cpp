/*
 * Implements take_id, the step by which every Superseded slot starts an operation of its kind.
 */
#include "account/superseded.h"

#include <limits>

namespace quillset_desktop::account {

std::uint64_t take_id(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id) {
  const std::uint64_t id = next_id;
  // At the largest value the counter stays put, so every later take returns that same id.
  if (next_id != std::numeric_limits<std::uint64_t>::max()) {
    ++next_id;
  }
  active_id = id;
  return id;
}

}  // namespace quillset_desktop::account
