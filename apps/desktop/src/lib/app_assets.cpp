#include "lib/app_assets.h"

#include "lib/own_icons.h"
#include "quillset/kit/embedded_assets.h"

namespace quillset_desktop {
namespace {

using quillset::gui::AssetBytes;
using quillset::gui::AssetError;

// The kit's table; it answers in the UI layer's own shapes.
const quillset::kit::EmbeddedAssets& kit_assets() { return quillset::kit::embedded_assets(); }

// Own icons match byte for byte; the length test rules out most paths before
// any comparison of their bytes.
const detail::OwnIcon* find_own_icon(std::string_view path) {
  for (const auto& icon : detail::own_icons()) {
    if (icon.path.size() == path.size() && icon.path == path) {
      return &icon;
    }
  }
  return nullptr;
}

}  // namespace

quillset::Result<std::optional<AssetBytes>, AssetError> AppAssets::load(std::string_view path) const {
  if (const auto* icon = find_own_icon(path)) {
    return std::optional<AssetBytes>(AssetBytes::borrowed(icon->bytes));
  }
  return kit_assets().load(path);
}

std::vector<std::string> AppAssets::list(std::string_view prefix) const {
  std::vector<std::string> paths = kit_assets().list(prefix);
  for (const auto& icon : detail::own_icons()) {
    if (icon.path.starts_with(prefix)) {
      paths.emplace_back(icon.path);
    }
  }
  return paths;
}

std::shared_ptr<const quillset::gui::AssetSource> make_app_assets() { return std::make_shared<const AppAssets>(); }

}  // namespace quillset_desktop
