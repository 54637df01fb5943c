/*
 * Builds a themed button element. The button size picks its height, horizontal padding and font
 * size, and the global theme supplies the corner radius. The variant and size are handed on to the
 * element, so the style sheet can colour it. The click handler and full width are applied only
 * when they were set.
 */
#include "quillset/kit/button.h"

#include "quillset/kit/theme.h"

namespace quillset::kit {
namespace {

struct Metrics {
  float height;
  float padding_x;
  float font_px;
};

// A value outside the three sizes falls through the switch and gets the Medium metrics: 32 px
// high, 12 px padding and a 14 px font.
Metrics metrics_for(ButtonSize size) {
  switch (size) {
    case ButtonSize::Small:
      return {24, 8, 12};
    case ButtonSize::Medium:
      return {32, 12, 14};
    case ButtonSize::Large:
      return {44, 20, 16};
  }
  return {32, 12, 14};
}

}  // namespace

float button_height_px(ButtonSize size) { return metrics_for(size).height; }

gui::Element Button::into_element() const {
  const Metrics metrics = metrics_for(m_size);
  const Theme& theme = Theme::global();
  // The radius is read from the theme as it stands when the element is built. With no accessible
  // label set, screen readers get the visible label.
  gui::Element element = gui::button(m_id)
                             .button_variant(m_variant)
                             .button_size(m_size)
                             .text(m_label)
                             .label(m_accessible_label.empty() ? m_label : m_accessible_label)
                             .role(gui::AccessibleRole::Button)
                             .h(gui::px(metrics.height))
                             .padding(gui::px(0), gui::px(metrics.padding_x))
                             .rounded(gui::px(theme.radius()))
                             .text_size(gui::px(metrics.font_px))
                             .font_weight(500)
                             .items_center()
                             .justify_center()
                             .set_disabled(m_disabled);
  if (m_on_click) element.on_click(m_on_click);
  if (m_full_width) element.w_full();
  return element;
}

}  // namespace quillset::kit
