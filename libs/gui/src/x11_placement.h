#pragma once
// Placing a toplevel at an origin where the platform lets a client do so.

#include <gtk/gtk.h>

#include "quillset/gui/window_options.h"

namespace quillset::gui::detail {

// GTK 4 has no call to place a toplevel. On X11 a client may still ask: once
// the window is realized (its X window exists, not yet mapped) this states
// the position in its size hints, as given by the user so that a window
// manager honours it, and moves the X window there. On Wayland no client can
// place its window, and nothing is done.
void place_at_origin_when_realized(GtkWindow* window, Point origin);

}  // namespace quillset::gui::detail
