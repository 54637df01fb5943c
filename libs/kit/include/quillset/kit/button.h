#pragma once
// The kit's button: a variant (primary for the one action of a view), a size,
// a visible label and an accessible label for screen readers, a click
// handler, optionally the full width of its parent. Its colours come from the
// theme ("primary.background", "primary.hover.background", ...).

#include <string>

#include "quillset/gui/element.h"

namespace quillset::kit {

using gui::ButtonSize;
using gui::ButtonVariant;

// Heights in pixels at each size.
float button_height_px(ButtonSize size);

class Button {
 public:
  explicit Button(std::string id) : m_id(std::move(id)) {}

  Button& primary() { return variant(ButtonVariant::Primary); }
  Button& variant(ButtonVariant variant) {
    m_variant = variant;
    return *this;
  }
  Button& large() { return size(ButtonSize::Large); }
  Button& small() { return size(ButtonSize::Small); }
  Button& size(ButtonSize size) {
    m_size = size;
    return *this;
  }
  Button& full_width() {
    m_full_width = true;
    return *this;
  }
  Button& label(std::string text) {
    m_label = std::move(text);
    return *this;
  }
  // Read by screen readers in place of the visible label.
  Button& accessible_label(std::string text) {
    m_accessible_label = std::move(text);
    return *this;
  }
  Button& on_click(gui::ClickHandler handler) {
    m_on_click = std::move(handler);
    return *this;
  }
  Button& disabled(bool disabled) {
    m_disabled = disabled;
    return *this;
  }

  gui::Element into_element() const;
  operator gui::Element() const { return into_element(); }

 private:
  std::string m_id;
  ButtonVariant m_variant = ButtonVariant::Secondary;
  ButtonSize m_size = ButtonSize::Medium;
  bool m_full_width = false;
  std::string m_label;
  std::string m_accessible_label;
  gui::ClickHandler m_on_click;
  bool m_disabled = false;
};

inline Button button(std::string id) { return Button(std::move(id)); }

}  // namespace quillset::kit
