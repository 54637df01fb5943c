/*
 * Builds a spinning loader icon, sized by the spinner size and tinted with the spinner's colour.
 * Assistive technology sees it as an image labelled "Loading".
 */
#include "quillset/kit/spinner.h"

#include "quillset/kit/embedded_assets.h"

namespace quillset::kit {

float spinner_size_px(SpinnerSize size) {
  switch (size) {
    case SpinnerSize::Small:
      return 14;
    case SpinnerSize::Medium:
      return 16;
    case SpinnerSize::Large:
      return 24;
  }
  // A value outside the enum gets the Medium size.
  return 16;
}

gui::Element Spinner::into_element() const {
  return gui::spinner(std::string(icon_paths::kLoader), kSpinnerTurn)
      .square(gui::px(spinner_size_px(m_size)))
      .tint(m_color)
      .role(gui::AccessibleRole::Img)
      .label("Loading");
}

}  // namespace quillset::kit
