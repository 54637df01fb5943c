/*
 * Hands out operation ids and tells whether a result's id is still the awaited one, logging at
 * debug level any result that arrives too late.
 */
#include "quillset/gui/operation_slot.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "quillset/logging/log.h"

namespace quillset::gui {

std::uint64_t take_id(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id) {
  const std::uint64_t id = next_id;
  // Saturates: once next_id reaches the maximum, each later call hands out that same maximum id
  // again.
  if (next_id != std::numeric_limits<std::uint64_t>::max()) {
    ++next_id;
  }
  active_id = id;
  return id;
}

bool OperationSlot::awaits(std::uint64_t id, const StaleResultLog& stale) const {
  if (awaits(id)) {
    return true;
  }
  // The active id in its debug form: None, or Some(id).
  std::string active = *m_active_id ? fmt::format("Some({})", **m_active_id) : std::string("None");
  QLOG_DEBUG(stale.target, stale.message, field("operation", stale.operation), field(stale.id_field, id),
             debug_field(stale.active_id_field, std::move(active)));
  return false;
}

}  // namespace quillset::gui
