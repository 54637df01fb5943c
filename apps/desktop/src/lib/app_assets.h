#pragma once
// The application's asset source: the program's own icons (19 Phosphor
// glyphs under "icons/phosphor/") come first, and every other request goes to
// the component kit's embedded assets. It holds no state and may be called
// from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/gui/asset_source.h"

namespace quillset_desktop {

class AppAssets final : public quillset::gui::AssetSource {
 public:
  [[nodiscard]] quillset::Result<std::optional<quillset::gui::AssetBytes>, quillset::gui::AssetError> load(
      std::string_view path) const override;
  std::vector<std::string> list(std::string_view prefix) const override;
};

// The source handed to the UI framework at start-up.
std::shared_ptr<const quillset::gui::AssetSource> make_app_assets();

}  // namespace quillset_desktop
