/*
 * Lays out children on one line by flex rules, reading each widget's LayoutBox stored as object
 * data under a private quark. set_layout_box attaches a box and queues a resize only when the box
 * changed. The layout manager's measure sums children along the main axis and takes the largest
 * across it. Allocate then shares the free main-axis space by grow or shrink, freezing clamped
 * items, and places each child by justify and align. QuillsetFlexBox is the container widget that
 * uses this manager.
 */
#include "flex_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillset::gui::detail {
namespace {

// Created once and reused for every lookup of the box data.
GQuark box_quark() {
  static const GQuark quark = g_quark_from_static_string("quillset-layout-box");
  return quark;
}

const LayoutBox kDefaultBox{};

// Widgets with no box attached are treated as a default row: grow 0, shrink 1, stretch, start.
const LayoutBox& box_of(GtkWidget* widget) {
  const LayoutBox* box = layout_box(widget);
  return box != nullptr ? *box : kDefaultBox;
}

// Callers pass a negative parent when the parent size is not known yet, so relative lengths count
// as unset during measuring; with parent 400, a relative 0.25 gives 100.
std::optional<float> resolve(const std::optional<LayoutLength>& length, float parent) {
  if (!length) {
    return std::nullopt;
  }
  if (length->relative) {
    if (parent < 0) {
      return std::nullopt;
    }
    return length->value * parent;
  }
  return length->value;
}

struct AxisConstraints {
  std::optional<float> size;
  std::optional<float> min;
  std::optional<float> max;
};

AxisConstraints constraints(const LayoutBox& box, GtkOrientation orientation, float parent) {
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    return {resolve(box.width, parent), resolve(box.min_width, parent), resolve(box.max_width, parent)};
  }
  return {resolve(box.height, parent), resolve(box.min_height, parent), resolve(box.max_height, parent)};
}

// A child's size along one axis: its own measure, then its style's
// constraints. Never below what the widget itself needs.
void measure_child(GtkWidget* child, GtkOrientation orientation, int for_size, float parent, int* minimum,
                   int* natural) {
  int min = 0;
  int nat = 0;
  gtk_widget_measure(child, orientation, for_size, &min, &nat, nullptr, nullptr);
  // The box is looked up again below so the fixed case can tell a pixel length from a relative
  // one.
  const AxisConstraints c = constraints(box_of(child), orientation, parent);
  if (c.size) {
    const LayoutBox& box = box_of(child);
    const auto& length = orientation == GTK_ORIENTATION_HORIZONTAL ? box.width : box.height;
    // With measured min 20 and natural 30, a fixed width of 50 makes both 50; a relative 0.5 of
    // 200 makes natural 100 and leaves min at 20.
    nat = std::max(min, static_cast<int>(std::lround(*c.size)));
    // A fixed size is also the least the child takes; a relative one is not.
    if (!length->relative) {
      min = std::max(min, static_cast<int>(std::lround(*c.size)));
    }
  }
  if (c.min) {
    min = std::max(min, static_cast<int>(std::lround(*c.min)));
    nat = std::max(nat, min);
  }
  if (c.max) {
    // A max below the minimum cannot push natural under it: min 60 with max 40 leaves natural at
    // 60.
    nat = std::max(min, std::min(nat, static_cast<int>(std::lround(*c.max))));
  }
  *minimum = min;
  *natural = nat;
}

// Children that GTK would not lay out, such as hidden ones, are left out of both measuring and
// gaps.
std::vector<GtkWidget*> visible_children(GtkWidget* widget) {
  std::vector<GtkWidget*> children;
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr; c = gtk_widget_get_next_sibling(c)) {
    if (gtk_widget_should_layout(c)) {
      children.push_back(c);
    }
  }
  return children;
}

GtkOrientation main_axis(const LayoutBox& box) {
  return box.column ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL;
}

GtkOrientation other(GtkOrientation o) {
  return o == GTK_ORIENTATION_HORIZONTAL ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL;
}

// The cross size a child takes in a container `cross` wide (or high).
int child_cross_size(GtkWidget* child, const LayoutBox& container, GtkOrientation cross_axis, float cross) {
  int min = 0;
  int nat = 0;
  measure_child(child, cross_axis, -1, cross, &min, &nat);
  const LayoutBox& box = box_of(child);
  const AxisConstraints c = constraints(box, cross_axis, cross);
  // Fixed size wins, else stretch fills the container, else natural capped by the container. Max
  // is then applied before min, so min wins a clash. In a 100-wide stretch container a child with
  // natural 30 gets 100; centered it gets 30.
  float size = static_cast<float>(nat);
  if (c.size) {
    size = *c.size;
  } else if (container.align_items == Align::Stretch) {
    size = cross;
  } else {
    size = std::min(static_cast<float>(nat), cross);
  }
  if (c.max) size = std::min(size, *c.max);
  if (c.min) size = std::max(size, *c.min);
  // The widget's own measured minimum still bounds the result from below.
  return std::max(min, static_cast<int>(std::lround(size)));
}

}  // namespace

void set_layout_box(GtkWidget* widget, const LayoutBox& box) {
  // Every render sets every box; an unchanged one must not cost the whole
  // tree a new measure of all its text.
  if (const LayoutBox* current = layout_box(widget); current != nullptr && *current == box) {
    return;
  }
  // The destroy notify frees the previous box when this one replaces it, and frees the last box
  // when the widget goes.
  g_object_set_qdata_full(G_OBJECT(widget), box_quark(), new LayoutBox(box),
                          [](gpointer data) { delete static_cast<LayoutBox*>(data); });
  // Grow, shrink and basis live in the child's box but are read by the parent's layout, so the
  // parent is queued too.
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_widget_queue_resize(parent);
  }
  gtk_widget_queue_resize(widget);
}

// Returns nullptr for a widget that never got a box.
const LayoutBox* layout_box(GtkWidget* widget) {
  return static_cast<const LayoutBox*>(g_object_get_qdata(G_OBJECT(widget), box_quark()));
}

}  // namespace quillset::gui::detail

// --- the layout manager ------------------------------------------------------

G_BEGIN_DECLS
#define QUILLSET_TYPE_FLEX_LAYOUT (quillset_flex_layout_get_type())
G_DECLARE_FINAL_TYPE(QuillsetFlexLayout, quillset_flex_layout, QUILLSET, FLEX_LAYOUT, GtkLayoutManager)
#define QUILLSET_TYPE_FLEX_BOX (quillset_flex_box_get_type())
G_DECLARE_FINAL_TYPE(QuillsetFlexBox, quillset_flex_box, QUILLSET, FLEX_BOX, GtkWidget)
G_END_DECLS

struct _QuillsetFlexLayout {
  GtkLayoutManager parent_instance;
};

G_DEFINE_TYPE(QuillsetFlexLayout, quillset_flex_layout, GTK_TYPE_LAYOUT_MANAGER)

using namespace quillset::gui;
using namespace quillset::gui::detail;

// Along the main axis this sums the children plus gaps. Across it, this takes the largest child.
static void flex_measure(GtkLayoutManager*, GtkWidget* widget, GtkOrientation orientation, int for_size,
                         int* minimum, int* natural, int* minimum_baseline, int* natural_baseline) {
  const LayoutBox& box = box_of(widget);
  const auto children = visible_children(widget);
  const GtkOrientation main = main_axis(box);
  int min = 0;
  int nat = 0;
  if (orientation == main) {
    for (GtkWidget* child : children) {
      int cross_for = -1;
      // When the cross size is known, each child is measured at the cross size it will really get,
      // so text that wraps reports a fitting length.
      if (for_size >= 0) {
        cross_for = child_cross_size(child, box, other(main), static_cast<float>(for_size));
      }
      int cmin = 0;
      int cnat = 0;
      // Parent -1 makes relative main-axis lengths count as unset here.
      measure_child(child, orientation, cross_for, -1, &cmin, &cnat);
      const LayoutBox& cbox = box_of(child);
      // Only a pixel basis applies while measuring; it replaces natural but never goes under the
      // child's minimum.
      if (auto basis = resolve(cbox.basis, -1)) {
        cnat = std::max(cmin, static_cast<int>(std::lround(*basis)));
      }
      // A child that may shrink adds only its minimum to the container's minimum; one with shrink
      // 0 adds its full natural size.
      min += cbox.shrink > 0 ? cmin : cnat;
      nat += cnat;
    }
    // Gaps sit only between children: three children with gap 8 add 16.
    const int gaps = children.empty() ? 0 : static_cast<int>(std::lround(box.gap * (children.size() - 1)));
    min += gaps;
    nat += gaps;
  } else {
    for (GtkWidget* child : children) {
      int cmin = 0;
      int cnat = 0;
      measure_child(child, orientation, -1, -1, &cmin, &cnat);
      min = std::max(min, cmin);
      nat = std::max(nat, cnat);
    }
  }
  *minimum = min;
  *natural = std::max(min, nat);
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

static void flex_allocate(GtkLayoutManager*, GtkWidget* widget, int width, int height, int) {
  const LayoutBox& box = box_of(widget);
  const auto children = visible_children(widget);
  // Returning here also keeps items.size() - 1 below from wrapping.
  if (children.empty()) {
    return;
  }
  const GtkOrientation main = main_axis(box);
  const GtkOrientation cross_axis = other(main);
  const float main_size = static_cast<float>(main == GTK_ORIENTATION_HORIZONTAL ? width : height);
  const float cross_size = static_cast<float>(main == GTK_ORIENTATION_HORIZONTAL ? height : width);

  struct Item {
    GtkWidget* widget;
    int cross;
    float base;
    float min;
    float max;
    float size;
    float grow;
    float shrink;
  };
  std::vector<Item> items;
  items.reserve(children.size());
  for (GtkWidget* child : children) {
    const LayoutBox& cbox = box_of(child);
    // The cross size is settled first so the main-axis measure can depend on it.
    const int cross = child_cross_size(child, box, cross_axis, cross_size);
    int cmin = 0;
    int cnat = 0;
    gtk_widget_measure(child, main, cross, &cmin, &cnat, nullptr, nullptr);
    const AxisConstraints c = constraints(cbox, main, main_size);
    float base = static_cast<float>(cnat);
    // Basis beats width or height; a relative basis resolves against this container's main size.
    if (auto basis = resolve(cbox.basis, main_size)) {
      base = *basis;
    } else if (c.size) {
      base = *c.size;
    }
    float min = static_cast<float>(cmin);
    if (c.min) min = std::max(min, *c.min);
    // A max under the minimum is raised to it, so clamp always gets min <= max.
    float max = c.max ? std::max(min, *c.max) : INFINITY;
    const float hypothetical = std::clamp(base, min, max);
    items.push_back({child, cross, base, min, max, hypothetical, cbox.grow, cbox.shrink});
  }

  const float gaps = box.gap * static_cast<float>(items.size() - 1);
  // Flexible lengths as CSS resolves them: the free space is what the items'
  // flex bases leave, shared out by grow (or shrink times base) factors; an
  // item whose share breaks its minimum or maximum is frozen there and the
  // others share again. Starting from the bases, not from the clamped sizes,
  // lets two "flex: 1" spacers come out equal even when one has content.
  float hypothetical_total = gaps;
  for (const auto& item : items) hypothetical_total += item.size;
  // Equal totals count as shrinking, where free space is zero or negative.
  const bool growing = hypothetical_total < main_size;
  std::vector<bool> frozen(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const float factor = growing ? item.grow : item.shrink;
    // An item whose factor is zero, or whose base its clamp already pushed the wrong way (a base
    // over max while growing, a base under min while shrinking), keeps its clamped hypothetical
    // size and is frozen.
    if (factor <= 0 || (growing && item.base > item.size) || (!growing && item.base < item.size)) {
      frozen[i] = true;
    } else {
      items[i].size = item.base;
    }
  }
  // Each round with a nonzero violation freezes at least one item pushed that way, and a zero
  // violation freezes all, so items.size() + 1 rounds are enough.
  for (std::size_t round = 0; round <= items.size(); ++round) {
    float used = gaps;
    float weight = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      used += items[i].size;
      // Shrink is weighted by the base, floored at 1 so a zero base still shrinks. Bases of 200
      // and 100 in a 100-wide box with shrink 1 give 300 weight and -200 free, so the sizes become
      // 66.7 and 33.3.
      if (!frozen[i]) weight += growing ? items[i].grow : items[i].shrink * std::max(items[i].base, 1.0f);
    }
    // No unfrozen item remains to share the space.
    if (weight <= 0) break;
    const float free = main_size - used;
    // Each item's clamped target, and which way its clamp pushed it.
    float violation = 0;
    std::vector<float> targets(items.size());
    std::vector<int> pushed(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (frozen[i]) continue;
      const auto& item = items[i];
      const float share = growing ? item.grow : item.shrink * std::max(item.base, 1.0f);
      // Unfrozen items still hold their base, so this is base plus a share. Two grow-1 items from
      // base 0 in 300 px each target 150.
      const float target = item.size + free * share / weight;
      targets[i] = std::clamp(target, item.min, item.max);
      pushed[i] = targets[i] > target ? 1 : targets[i] < target ? -1 : 0;
      violation += targets[i] - target;
    }
    // If A above had max 100, it clamps to 100 (violation -50), so only A freezes. The next round
    // gives B the remaining 200.
    const int freeze_pushed = std::fabs(violation) < 0.01f ? 0 : violation > 0 ? 1 : -1;
    bool all_frozen = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (frozen[i]) continue;
      if (freeze_pushed == 0 || pushed[i] == freeze_pushed) {
        items[i].size = targets[i];
        frozen[i] = true;
      } else {
        all_frozen = false;
      }
    }
    if (all_frozen) break;
  }
  // Final clamp keeps every size within its own min and max whatever path the loop left it by.
  for (auto& item : items) item.size = std::clamp(item.size, item.min, item.max);

  float used = gaps;
  for (const auto& item : items) used += item.size;
  // Overflow is not spread back: when items exceed the space, justify leaves them at the start.
  const float leftover = std::max(0.0f, main_size - used);
  float offset = 0;
  float between = box.gap;
  switch (box.justify) {
    case Justify::Start:
      break;
    case Justify::Center:
      offset = leftover / 2;
      break;
    case Justify::End:
      offset = leftover;
      break;
    case Justify::SpaceBetween:
      // With a single item, SpaceBetween places it at the start.
      if (items.size() > 1) between += leftover / static_cast<float>(items.size() - 1);
      break;
  }

  for (const auto& item : items) {
    const int size = static_cast<int>(std::lround(item.size));
    float cross_offset = 0;
    switch (box.align_items) {
      case Align::Start:
      case Align::Stretch:
        break;
      case Align::Center:
        // In a 40-high row, a 20-high centered item sits at 10.
        cross_offset = (cross_size - static_cast<float>(item.cross)) / 2;
        break;
      case Align::End:
        cross_offset = cross_size - static_cast<float>(item.cross);
        break;
    }
    GtkAllocation allocation;
    if (main == GTK_ORIENTATION_HORIZONTAL) {
      allocation = {static_cast<int>(std::lround(offset)), static_cast<int>(std::lround(cross_offset)), size,
                    item.cross};
    } else {
      allocation = {static_cast<int>(std::lround(cross_offset)), static_cast<int>(std::lround(offset)), item.cross,
                    size};
    }
    gtk_widget_size_allocate(item.widget, &allocation, -1);
    // The offset stays in float, so rounding is done per item and does not accumulate along the
    // line.
    offset += item.size + between;
  }
}

static GtkSizeRequestMode flex_request_mode(GtkLayoutManager*, GtkWidget* widget) {
  // Columns get their height from the width and rows the reverse, matching which axis measure is
  // given a for_size.
  return box_of(widget).column ? GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH : GTK_SIZE_REQUEST_WIDTH_FOR_HEIGHT;
}

static void quillset_flex_layout_class_init(QuillsetFlexLayoutClass* klass) {
  GtkLayoutManagerClass* layout_class = GTK_LAYOUT_MANAGER_CLASS(klass);
  layout_class->measure = flex_measure;
  layout_class->allocate = flex_allocate;
  layout_class->get_request_mode = flex_request_mode;
}

static void quillset_flex_layout_init(QuillsetFlexLayout*) {}

// --- the container widget ----------------------------------------------------

struct _QuillsetFlexBox {
  GtkWidget parent_instance;
};

G_DEFINE_TYPE(QuillsetFlexBox, quillset_flex_box, GTK_TYPE_WIDGET)

static void flex_box_dispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  // Children attached with gtk_widget_set_parent must be unparented before the widget is disposed.
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) {
    gtk_widget_unparent(child);
  }
  G_OBJECT_CLASS(quillset_flex_box_parent_class)->dispose(object);
}

static void quillset_flex_box_class_init(QuillsetFlexBoxClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = flex_box_dispose;
  // Every flex box gets its own instance of the flex layout manager.
  gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), QUILLSET_TYPE_FLEX_LAYOUT);
  // The CSS node is named "box", so rules written for box nodes match it.
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "box");
}

static void quillset_flex_box_init(QuillsetFlexBox*) {}

namespace quillset::gui::detail {

GtkWidget* flex_box_new(GtkAccessibleRole role) {
  // The accessible role is passed at construction, so each box gets its role when it is created.
  return GTK_WIDGET(g_object_new(QUILLSET_TYPE_FLEX_BOX, "accessible-role", role, nullptr));
}

bool is_flex_box(GtkWidget* widget) { return QUILLSET_IS_FLEX_BOX(widget); }

}  // namespace quillset::gui::detail
