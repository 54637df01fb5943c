#pragma once
// An SVG icon drawn in the current tint (the SVGs paint with currentColor),
// optionally turning at a steady rate (the spinner).

#include <chrono>
#include <optional>
#include <span>

#include <gtk/gtk.h>

#include "quillset/gui/color.h"

namespace quillset::gui::detail {

GtkWidget* icon_widget_new();
// Replaces the picture; `svg` may be empty (nothing is drawn).
void icon_widget_set(GtkWidget* icon, std::span<const std::byte> svg, Rgba tint, int size);
void icon_widget_set_rotation(GtkWidget* icon, std::optional<std::chrono::milliseconds> period);

}  // namespace quillset::gui::detail
