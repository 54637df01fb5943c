/*
 * Serves the kit's compiled-in asset files by path, handing out borrowed views of the table's
 * bytes rather than copies. It can also list the paths that start with a prefix.
 */
#include "quillset/kit/embedded_assets.h"

#include <algorithm>

#include <fmt/format.h>

#include "embedded_table.h"

namespace quillset::kit {

Result<std::optional<gui::AssetBytes>, gui::AssetError> EmbeddedAssets::load(std::string_view path) const {
  // An empty path means no asset and is not an error.
  if (path.empty()) return std::optional<gui::AssetBytes>{};

  std::string normalized(path);
  // Backslashes become forward slashes so Windows-style paths match the table. The error text
  // still shows the path as it was given.
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  for (const auto& file : detail::embedded_asset_files()) {
    if (file.path == normalized) return std::optional<gui::AssetBytes>{gui::AssetBytes::borrowed(std::as_bytes(file.bytes))};
  }
  return Unexpected(gui::AssetError{fmt::format("could not find asset at path \"{}\"", path)});
}

std::vector<std::string> EmbeddedAssets::list(std::string_view prefix) const {
  std::vector<std::string> paths;
  for (const auto& file : detail::embedded_asset_files()) {
    // This is a plain prefix test, so an empty prefix lists every asset in table order.
    if (file.path.starts_with(prefix)) paths.emplace_back(file.path);
  }
  return paths;
}

const EmbeddedAssets& embedded_assets() {
  static const EmbeddedAssets assets;
  return assets;
}

}  // namespace quillset::kit
