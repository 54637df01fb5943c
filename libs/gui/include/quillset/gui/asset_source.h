#pragma once
// Where the UI framework gets the bytes of icons and images. The application
// is created with one asset source; windows ask it for an SVG by path when
// they materialise an icon element. Implementations are immutable and may be
// called from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/base/result.h"

namespace quillset::gui {

// The bytes of one asset: borrowed from static data (no copy) or owned.
class AssetBytes {
 public:
  static AssetBytes borrowed(std::span<const std::byte> bytes) { return AssetBytes(bytes, nullptr); }
  static AssetBytes owned(std::vector<std::byte> bytes) {
    auto storage = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
    return AssetBytes(std::span<const std::byte>(*storage), storage);
  }

  std::span<const std::byte> bytes() const { return m_bytes; }
  std::size_t size() const { return m_bytes.size(); }
  std::string_view as_text() const {
    return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()};
  }
  bool is_borrowed() const { return m_storage == nullptr; }

 private:
  AssetBytes(std::span<const std::byte> bytes, std::shared_ptr<const std::vector<std::byte>> storage)
      : m_bytes(bytes), m_storage(std::move(storage)) {}

  std::span<const std::byte> m_bytes;
  std::shared_ptr<const std::vector<std::byte>> m_storage;
};

// A failed load; `display()` is the source's own text.
struct AssetError {
  std::string message;
  const std::string& display() const { return message; }
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;

  // The asset at `path`, or none when the source has nothing to say about it
  // (for example the empty path), or an error.
  [[nodiscard]] virtual quillset::Result<std::optional<AssetBytes>, AssetError> load(std::string_view path) const = 0;

  // The paths of every asset that begins with `prefix`, in the source's order.
  virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

// A source that holds nothing: every load is "no asset", every list empty.
std::shared_ptr<const AssetSource> empty_asset_source();

}  // namespace quillset::gui
