#pragma once
// The application-wide settings behind AppContext's setters and getters. Only
// the layer's sources (and its test support) see them; everything else goes
// through the context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillset/gui/asset_source.h"
#include "quillset/gui/color.h"

namespace quillset::gui {
struct ActionRegistration;
}

namespace quillset::gui::detail {

struct AppSettings {
  std::string identity_id;
  std::string identity_name;
  std::shared_ptr<const AssetSource> assets;
  ColorResolver color_resolver;
  StylesheetHook stylesheet_hook;
  float rem_size = 16.0f;
  std::uint64_t last_focus_id = 0;
  // The action registrations as they stood when the application was created.
  std::vector<const ActionRegistration*> actions;
};

}  // namespace quillset::gui::detail
