#pragma once
// The element-to-widget reconciler: turns one render's element tree into
// widgets, reusing the widget already at each place when it is of the same
// kind, so focus and pointer state survive re-renders. What a render leaves
// behind for the window (the views it rendered, the focusable widgets, the
// style classes) goes to the window's state.

#include <vector>

#include <gtk/gtk.h>

#include "quillset/gui/element.h"

namespace quillset::gui::detail {

class WindowState;

// Places `children` under `parent`, reusing what is there.
void reconcile_children(WindowState& state, GtkWidget* parent, const std::vector<Element>& children);

}  // namespace quillset::gui::detail
