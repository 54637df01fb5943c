/*
 * Supplies a shared asset source holding nothing: every load succeeds with no bytes and every
 * listing is empty.
 */
#include "quillset/gui/asset_source.h"

namespace quillset::gui {

namespace {
class EmptyAssetSource final : public AssetSource {
 public:
  quillset::Result<std::optional<AssetBytes>, AssetError> load(std::string_view) const override {
    return std::optional<AssetBytes>();
  }
  std::vector<std::string> list(std::string_view) const override { return {}; }
};
}  // namespace

std::shared_ptr<const AssetSource> empty_asset_source() {
  // Built once on first call; every caller shares this single instance.
  static const auto source = std::make_shared<const EmptyAssetSource>();
  return source;
}

}  // namespace quillset::gui
