#pragma once
// The kit's own assets (its icons), compiled into the program. Components
// refer to them by path ("icons/loader.svg", "icons/window-close.svg", ...);
// an application's asset source serves its own assets first and hands every
// other request here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/gui/asset_source.h"

namespace quillset::kit {

class EmbeddedAssets final : public gui::AssetSource {
 public:
  // An empty path is no asset (and no error). Otherwise backslashes count as
  // slashes, so a path built with the other separator still finds its asset;
  // a path the kit does not hold is an error: could not find asset at path "…".
  // Bytes are borrowed from the program's static data.
  [[nodiscard]] Result<std::optional<gui::AssetBytes>, gui::AssetError> load(std::string_view path) const override;
  // The paths of every asset that begins with `prefix`, in the kit's order.
  std::vector<std::string> list(std::string_view prefix) const override;
};

// The kit's table; immutable, callable from any thread.
const EmbeddedAssets& embedded_assets();

// Paths of the icons the kit's components draw.
namespace icon_paths {
inline constexpr std::string_view kLoader = "icons/loader.svg";
inline constexpr std::string_view kCircleCheck = "icons/circle-check.svg";
inline constexpr std::string_view kWindowMinimize = "icons/window-minimize.svg";
inline constexpr std::string_view kWindowMaximize = "icons/window-maximize.svg";
inline constexpr std::string_view kWindowRestore = "icons/window-restore.svg";
inline constexpr std::string_view kWindowClose = "icons/window-close.svg";
}  // namespace icon_paths

}  // namespace quillset::kit
