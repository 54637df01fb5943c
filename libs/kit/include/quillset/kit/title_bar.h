#pragma once
// A title bar for windows that draw their own decorations: the whole bar
// moves the window when dragged and maximises it on a double click, and it
// carries the minimise, maximise and close controls, drawn with the kit's
// icons (restore in place of maximise while the window is maximised). The
// controls go on the side, and in the order, of the desktop's decoration
// layout, inset by the window-control position of the window's options.

#include <vector>

#include "quillset/gui/element.h"

namespace quillset::gui {
class Window;
}

namespace quillset::kit {

inline constexpr float kTitleBarHeightPx = 34;

class TitleBar {
 public:
  // Content of the bar, laid out in a row between the controls.
  TitleBar& child(gui::Element element) {
    m_children.push_back(std::move(element));
    return *this;
  }

  gui::Element into_element(const gui::Window& window) const;

 private:
  std::vector<gui::Element> m_children;
};

inline TitleBar title_bar() { return TitleBar(); }

}  // namespace quillset::kit
