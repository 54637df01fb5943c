#pragma once
// Pictures of a window taken in-process: GTK renders the window's widget
// tree with the window's own renderer into a texture, which tests save as a
// PNG or read pixels from (to check theme colours).

#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "quillset/base/result.h"
#include "quillset/gui/color.h"

namespace quillset::gui::testing {

class Snapshot {
 public:
  Snapshot(int width, int height, std::vector<std::uint8_t> rgba) : m_width(width), m_height(height), m_rgba(std::move(rgba)) {}
  int width() const { return m_width; }
  int height() const { return m_height; }
  // Straight (not premultiplied) colour of one pixel.
  Rgba pixel(int x, int y) const;
  [[nodiscard]] quillset::Result<void, std::string> save_png(const std::string& path) const;

 private:
  int m_width;
  int m_height;
  std::vector<std::uint8_t> m_rgba;
};

// Renders `window` as it is now; it must be mapped.
[[nodiscard]] quillset::Result<Snapshot, std::string> snapshot_window(GtkWindow* window);
// The same, straight into a PNG file.
[[nodiscard]] quillset::Result<void, std::string> save_window_png(GtkWindow* window, const std::string& path);

}  // namespace quillset::gui::testing
