/*
 * Wraps an application's view in the kit's root element: a full-size column painted with the
 * theme's background and foreground. The content fills the remaining height.
 */
#include "quillset/kit/root.h"

#include "quillset/gui/app_context.h"

namespace quillset::kit {

gui::Element Root::render(gui::Window&, gui::Context<Root>&) {
  return gui::div()
      .id("kit-root")
      .size_full()
      .flex_col()
      .bg("background")
      .text_color("foreground")
      .child(gui::view(m_content).flex_1().w_full());
}

gui::AnyView root_view(gui::AppContext& cx, gui::AnyView content) {
  return gui::AnyView(cx.new_entity<Root>(Root(std::move(content))));
}

}  // namespace quillset::kit
