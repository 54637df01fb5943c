#pragma once
// The component kit's entry point: its name and its set-up.

#include <string_view>

namespace quillset::kit {

// The name the kit goes by in messages, e.g. "failed to load quillset-kit theme one: ...".
inline constexpr std::string_view kKitName = "quillset-kit";

}  // namespace quillset::kit
