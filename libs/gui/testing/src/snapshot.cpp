/*
 * Renders a mapped GTK window to a texture through a widget paintable and the window's own
 * renderer. The texture is then either written out as a PNG or downloaded into a Snapshot of
 * straight-alpha RGBA bytes. TextureOwner releases the texture on every path after render_window
 * succeeds. A Snapshot reads pixels from its row-major buffer and can rewrap that buffer as a
 * memory texture to save it.
 */
#include "quillset/gui/testing/snapshot.h"

namespace quillset::gui::testing {
namespace {

// Releases the owned texture when it leaves scope, including on early returns.
struct TextureOwner {
  GdkTexture* texture = nullptr;
  ~TextureOwner() {
    if (texture) g_object_unref(texture);
  }
};

// On success the caller owns the returned texture. The errors cover a null or unmapped window, a
// zero size, an empty drawing and a renderer failure.
quillset::Result<GdkTexture*, std::string> render_window(GtkWindow* window) {
  if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
    return quillset::Unexpected(std::string("window is not mapped"));
  }
  GtkWidget* widget = GTK_WIDGET(window);
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) {
    return quillset::Unexpected(std::string("window has no size yet"));
  }
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The paintable is snapshotted at the widget's current size, and gtk_snapshot_free_to_node
  // consumes the snapshot.
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (node == nullptr) {
    return quillset::Unexpected(std::string("window drew nothing"));
  }
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  if (texture == nullptr) {
    return quillset::Unexpected(std::string("renderer produced no texture"));
  }
  return texture;
}

}  // namespace

Rgba Snapshot::pixel(int x, int y) const {
  // Row-major with 4 bytes per pixel: with width 10, pixel (3, 2) starts at (2*10+3)*4 = 92. There
  // is no bounds check.
  const std::size_t at = (static_cast<std::size_t>(y) * m_width + x) * 4;
  return Rgba{m_rgba[at], m_rgba[at + 1], m_rgba[at + 2], m_rgba[at + 3]};
}

quillset::Result<void, std::string> Snapshot::save_png(const std::string& path) const {
  // The bytes are wrapped as non-premultiplied R8G8B8A8 with a stride of width*4, matching how
  // snapshot_window fills the buffer.
  GBytes* bytes = g_bytes_new(m_rgba.data(), m_rgba.size());
  GdkTexture* texture =
      gdk_memory_texture_new(m_width, m_height, GDK_MEMORY_R8G8B8A8, bytes, static_cast<gsize>(m_width) * 4);
  g_bytes_unref(bytes);
  const bool saved = gdk_texture_save_to_png(texture, path.c_str());
  g_object_unref(texture);
  if (!saved) {
    return quillset::Unexpected("could not write " + path);
  }
  return {};
}

quillset::Result<Snapshot, std::string> snapshot_window(GtkWindow* window) {
  auto rendered = render_window(window);
  if (!rendered) {
    return quillset::Unexpected(rendered.error());
  }
  TextureOwner owner{*rendered};
  const int width = gdk_texture_get_width(owner.texture);
  const int height = gdk_texture_get_height(owner.texture);
  // The buffer holds exactly width*height*4 bytes, matching the stride passed to the download.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  // Cairo's layout: B, G, R, A in memory, premultiplied.
  gdk_texture_download(owner.texture, bgra.data(), static_cast<gsize>(width) * 4);
  std::vector<std::uint8_t> rgba(bgra.size());
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    const std::uint8_t a = bgra[i + 3];
    auto straight = [a](std::uint8_t c) -> std::uint8_t {
      // Undoes premultiplication with rounding: c=64, a=128 gives (16320+64)/128 = 128. The result
      // is clamped to 255, and a fully transparent pixel becomes 0.
      return a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
    };
    // Swaps the B and R positions into RGBA order.
    rgba[i] = straight(bgra[i + 2]);
    rgba[i + 1] = straight(bgra[i + 1]);
    rgba[i + 2] = straight(bgra[i]);
    rgba[i + 3] = a;
  }
  return Snapshot(width, height, std::move(rgba));
}

// Saves the rendered texture directly, with no conversion to straight alpha.
quillset::Result<void, std::string> save_window_png(GtkWindow* window, const std::string& path) {
  auto rendered = render_window(window);
  if (!rendered) {
    return quillset::Unexpected(rendered.error());
  }
  TextureOwner owner{*rendered};
  if (!gdk_texture_save_to_png(owner.texture, path.c_str())) {
    return quillset::Unexpected("could not write " + path);
  }
  return {};
}

}  // namespace quillset::gui::testing
