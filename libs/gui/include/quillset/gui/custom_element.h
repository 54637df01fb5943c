#pragma once
// The extension point for a component kit: an element kind of its own that
// it materialises into GTK widgets itself. The window calls `create` the
// first time the element appears at a place in the tree and `update` on
// later renders while the same element kind (same `kind_name`) stays there.

#include <string_view>

// GTK's widget, declared opaque (the same declaration as GTK's own): only the
// layers that materialise widgets, this one and the component kit, build
// against GTK's headers; code above them can hold a widget but not touch it.
typedef struct _GtkWidget GtkWidget;

namespace quillset::gui {

class AppContext;
class Window;

class CustomElement {
 public:
  virtual ~CustomElement() = default;
  // Tells kinds apart when the window reuses widgets between renders.
  virtual std::string_view kind_name() const = 0;
  virtual GtkWidget* create(Window& window, AppContext& cx) const = 0;
  virtual void update(GtkWidget* widget, Window& window, AppContext& cx) const = 0;
};

}  // namespace quillset::gui
