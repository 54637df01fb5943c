#include "icon_widget.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "quillset/gui/detail/svg_icon.h"

G_BEGIN_DECLS
#define QUILLSET_TYPE_ICON (quillset_icon_get_type())
G_DECLARE_FINAL_TYPE(QuillsetIcon, quillset_icon, QUILLSET, ICON, GtkWidget)
G_END_DECLS

struct _QuillsetIcon {
  GtkWidget parent_instance;
  GdkTexture* texture;
  int size;
  gint64 period_us;
  guint tick_id;
};

G_DEFINE_TYPE(QuillsetIcon, quillset_icon, GTK_TYPE_WIDGET)

static void icon_measure(GtkWidget* widget, GtkOrientation, int, int* minimum, int* natural, int* minimum_baseline,
                         int* natural_baseline) {
  auto* self = QUILLSET_ICON(widget);
  *minimum = *natural = self->size;
  *minimum_baseline = *natural_baseline = -1;
}

static void icon_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = QUILLSET_ICON(widget);
  if (self->texture == nullptr) {
    return;
  }
  const float width = static_cast<float>(gtk_widget_get_width(widget));
  const float height = static_cast<float>(gtk_widget_get_height(widget));
  const float side = std::min(width, height);
  gtk_snapshot_save(snapshot);
  graphene_point_t centre = GRAPHENE_POINT_INIT(width / 2, height / 2);
  gtk_snapshot_translate(snapshot, &centre);
  if (self->period_us > 0) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    const gint64 now = clock ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
    const float turn = static_cast<float>(now % self->period_us) / static_cast<float>(self->period_us);
    gtk_snapshot_rotate(snapshot, turn * 360.0f);
  }
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(-side / 2, -side / 2, side, side);
  gtk_snapshot_append_texture(snapshot, self->texture, &bounds);
  gtk_snapshot_restore(snapshot);
}

static void icon_dispose(GObject* object) {
  auto* self = QUILLSET_ICON(object);
  g_clear_object(&self->texture);
  if (self->tick_id != 0) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(self), self->tick_id);
    self->tick_id = 0;
  }
  G_OBJECT_CLASS(quillset_icon_parent_class)->dispose(object);
}

static void quillset_icon_class_init(QuillsetIconClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = icon_dispose;
  GTK_WIDGET_CLASS(klass)->measure = icon_measure;
  GTK_WIDGET_CLASS(klass)->snapshot = icon_snapshot;
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "image");
}

static void quillset_icon_init(QuillsetIcon* self) {
  self->texture = nullptr;
  self->size = 16;
  self->period_us = 0;
  self->tick_id = 0;
}

namespace quillset::gui::detail {
namespace {

gboolean tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

// Renders at twice the logical size so the icon stays sharp on scaled
// outputs; the snapshot scales it down. A document outside what the icon
// painter reads draws nothing.
GdkTexture* render_svg(std::span<const std::byte> svg, Rgba tint, int size) {
  if (svg.empty() || size <= 0) {
    return nullptr;
  }
  auto icon = parse_svg_icon(std::string_view(reinterpret_cast<const char*>(svg.data()), svg.size()));
  if (!icon) {
    return nullptr;
  }
  const int pixels = size * 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  draw_svg_icon(cr, *icon, tint, pixels);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface),
                              static_cast<gsize>(cairo_image_surface_get_stride(surface)) * pixels);
  GdkTexture* texture = gdk_memory_texture_new(pixels, pixels, GDK_MEMORY_DEFAULT, bytes,
                                               static_cast<gsize>(cairo_image_surface_get_stride(surface)));
  g_bytes_unref(bytes);
  cairo_surface_destroy(surface);
  return texture;
}

// Every icon element of every render asks for its picture, and a window shows
// the same few icons again and again (each state change re-renders all of
// them): rasterising an SVG costs far more than looking it up, so each
// (document, tint, size) is drawn once per process. Textures are immutable
// and shared by every widget that shows them.
class TextureCache {
 public:
  GdkTexture* get(std::span<const std::byte> svg, Rgba tint, int size) {
    std::string key = fmt::format("{}|{}|", tint.css(), size);
    key.append(reinterpret_cast<const char*>(svg.data()), svg.size());
    if (auto it = m_textures.find(key); it != m_textures.end()) {
      return GDK_TEXTURE(g_object_ref(it->second));
    }
    GdkTexture* texture = render_svg(svg, tint, size);
    if (texture == nullptr) {
      return nullptr;
    }
    // Tints come from themes, so a long session of theme changes could grow
    // the cache without end; starting over is rare and cheap enough.
    if (m_textures.size() >= kMaxEntries) clear();
    m_textures.emplace(std::move(key), GDK_TEXTURE(g_object_ref(texture)));
    return texture;
  }

 private:
  static constexpr std::size_t kMaxEntries = 256;

  void clear() {
    for (auto& [key, texture] : m_textures) g_object_unref(texture);
    m_textures.clear();
  }

  std::unordered_map<std::string, GdkTexture*> m_textures;
};

// Icons are created and drawn on the UI thread only.
TextureCache& texture_cache() {
  // Never destroyed: textures outliving the display at exit are harmless,
  // unreffing them after GTK is gone is not.
  static TextureCache& cache = *new TextureCache;
  return cache;
}

}  // namespace

GtkWidget* icon_widget_new() { return GTK_WIDGET(g_object_new(QUILLSET_TYPE_ICON, "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr)); }

void icon_widget_set(GtkWidget* icon, std::span<const std::byte> svg, Rgba tint, int size) {
  auto* self = QUILLSET_ICON(icon);
  g_clear_object(&self->texture);
  self->texture = svg.empty() || size <= 0 ? nullptr : texture_cache().get(svg, tint, size);
  if (self->size != size) {
    self->size = size;
    gtk_widget_queue_resize(icon);
  }
  gtk_widget_queue_draw(icon);
}

void icon_widget_set_rotation(GtkWidget* icon, std::optional<std::chrono::milliseconds> period) {
  auto* self = QUILLSET_ICON(icon);
  self->period_us = period ? std::chrono::duration_cast<std::chrono::microseconds>(*period).count() : 0;
  if (self->period_us > 0 && self->tick_id == 0) {
    self->tick_id = gtk_widget_add_tick_callback(icon, tick, nullptr, nullptr);
  } else if (self->period_us == 0 && self->tick_id != 0) {
    gtk_widget_remove_tick_callback(icon, self->tick_id);
    self->tick_id = 0;
  }
}

}  // namespace quillset::gui::detail
