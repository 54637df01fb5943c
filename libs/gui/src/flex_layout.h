#pragma once
// A GTK layout manager with the flex-box rules element trees are written in:
// one line along the main axis, grow/shrink/basis, gaps, cross-axis
// alignment, justify, and sizes in pixels or relative to the parent. GtkBox
// knows neither basis nor maximum sizes nor percentages, so containers use
// this instead. Each widget carries its resolved box as object data.

#include <optional>

#include <gtk/gtk.h>

#include "quillset/gui/style.h"

namespace quillset::gui::detail {

struct LayoutLength {
  float value = 0;
  bool relative = false;  // a fraction of the parent's content box

  bool operator==(const LayoutLength&) const = default;
};

struct LayoutBox {
  bool column = false;
  float grow = 0;
  float shrink = 1;
  std::optional<LayoutLength> basis;
  std::optional<LayoutLength> width;
  std::optional<LayoutLength> height;
  std::optional<LayoutLength> min_width;
  std::optional<LayoutLength> min_height;
  std::optional<LayoutLength> max_width;
  std::optional<LayoutLength> max_height;
  float gap = 0;
  Align align_items = Align::Stretch;
  Justify justify = Justify::Start;

  bool operator==(const LayoutBox&) const = default;
};

// Queues a new layout only when the box differs from the one the widget has.
void set_layout_box(GtkWidget* widget, const LayoutBox& box);
const LayoutBox* layout_box(GtkWidget* widget);

// A plain container laid out by the flex rules, with the given role.
GtkWidget* flex_box_new(GtkAccessibleRole role);
bool is_flex_box(GtkWidget* widget);

}  // namespace quillset::gui::detail
