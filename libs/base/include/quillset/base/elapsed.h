#pragma once

#include <chrono>
#include <cstdint>

namespace quillset {

// Whole milliseconds since `start` on the steady clock, saturating at zero,
// as the events carry it in their elapsed_ms field. A 64-bit count of
// milliseconds cannot overflow within the life of a machine.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (elapsed <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(elapsed);
}

}  // namespace quillset
