#include "x11_placement.h"

#include <cmath>

#ifdef GDK_WINDOWING_X11
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#endif

namespace quillset::gui::detail {
namespace {

struct Origin {
  int x;
  int y;
};

#ifdef GDK_WINDOWING_X11
void set_position_hints(Display* display, ::Window xid, const Origin& origin) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) {
    return;
  }
  long supplied = 0;
  XGetWMNormalHints(display, xid, hints, &supplied);
  hints->flags |= USPosition | PPosition;
  hints->x = origin.x;
  hints->y = origin.y;
  XSetWMNormalHints(display, xid, hints);
  XFree(hints);
}
#endif

void on_realize(GtkWidget* widget, gpointer data) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
    return;
  }
  const auto* origin = static_cast<const Origin*>(data);
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const ::Window xid = gdk_x11_surface_get_xid(surface);
  set_position_hints(display, xid, *origin);
  XMoveWindow(display, xid, origin->x, origin->y);
  // GDK writes the size hints anew, without the position, each time it lays
  // the window out (first when it shows it); the position goes back in.
  // The data lives with the window, longer than any of its surfaces.
  g_signal_connect(surface, "layout", G_CALLBACK(+[](GdkSurface* s, int, int, gpointer d) {
    set_position_hints(gdk_x11_display_get_xdisplay(gdk_surface_get_display(s)), gdk_x11_surface_get_xid(s),
                       *static_cast<const Origin*>(d));
  }), data);
#else
  (void)widget;
  (void)data;
#endif
}

}  // namespace

void place_at_origin_when_realized(GtkWindow* window, Point origin) {
  auto* data = new Origin{static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y))};
  g_signal_connect_data(window, "realize", G_CALLBACK(on_realize), data,
                        [](gpointer d, GClosure*) { delete static_cast<Origin*>(d); }, static_cast<GConnectFlags>(0));
}

}  // namespace quillset::gui::detail
