#pragma once
// The root view a kit-styled window starts from: it fills the window with
// the theme's background and text colour and holds the application's own
// view. Create it around the view in the window's build callback.

#include "quillset/gui/element.h"
#include "quillset/gui/entity.h"
#include "quillset/gui/view.h"

namespace quillset::kit {

class Root {
 public:
  explicit Root(gui::AnyView content) : m_content(std::move(content)) {}

  const gui::AnyView& content() const { return m_content; }
  gui::Element render(gui::Window& window, gui::Context<Root>& cx);

 private:
  gui::AnyView m_content;
};

// The window's root view around `content`.
gui::AnyView root_view(gui::AppContext& cx, gui::AnyView content);

}  // namespace quillset::kit
