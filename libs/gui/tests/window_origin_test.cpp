// Where a window with an origin lands on X11: a bare Xvfb has no window
// manager, so the position the client asks for is where the window is.

#include <gtest/gtest.h>

#include <string>

#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

// Xlib last: its macros (None, Status, ...) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace quillset::gui {
namespace {

// Gives the window a full-size box with one line of text, so there is something to draw before its
// position is read.
struct Blank {
  Element render(Window&, Context<Blank>&) { return div().size_full().child(text("placed")); }
};

// The defaults mark a read that got nothing: `viewable` stays false, so the polling loop in the
// test keeps waiting, and -1 never equals the requested 160/120.
struct Placement {
  int x = -1;
  int y = -1;
  bool viewable = false;
  long hint_flags = 0;
  int hint_x = -1;
  int hint_y = -1;
};

// Asks the X server itself where the window's surface is and what size hints it carries. Any
// non-X11 surface or failed attribute query returns the defaults unchanged.
Placement read_placement(GtkWindow* window) {
  Placement p;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return p;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const ::Window xid = gdk_x11_surface_get_xid(surface);
  // Flushes and waits for the server first, so that pending map and configure requests are
  // reflected in the attributes and coordinates read next.
  XSync(display, False);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, xid, &attributes) == 0) return p;
  p.viewable = attributes.map_state == IsViewable;
  ::Window child = 0;
  // Translating the window's own (0,0) into root coordinates gives its top-left corner on the
  // screen; the child window out-parameter is not used.
  XTranslateCoordinates(display, xid, attributes.root, 0, 0, &p.x, &p.y, &child);
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  // Returns 0 when the window has no WM_NORMAL_HINTS property; the hint fields then keep their
  // defaults and the hint checks below fail.
  if (XGetWMNormalHints(display, xid, hints, &supplied) != 0) {
    p.hint_flags = hints->flags;
    p.hint_x = hints->x;
    p.hint_y = hints->y;
  }
  // Runs on both paths, whether or not hints were read.
  XFree(hints);
  return p;
}

// Each case opens a window at origin (160, 120), waits for a draw and then for it to be mapped,
// and checks both the real position and the position hint. It then closes the window before the
// next case.
TEST(WindowOrigin, IsAppliedOnX11) {
  struct Case {
    const char* name;
    WindowDecorations decorations;
    WindowBackground background;
  };
  const Case cases[] = {
      {"client-side decorations, transparent", WindowDecorations::Client, WindowBackground::Transparent},
      {"server-side decorations, opaque", WindowDecorations::Server, WindowBackground::Opaque},
  };
  testing::DisplayApp app;
  ASSERT_TRUE(app.ok()) << app.error();
  // The Xlib calls in read_placement only work on an X11 display; this stops the test instead of
  // comparing default values.
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default())) << "the test display is not X11";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowOptions options;
    options.title = "Quillset";
    options.origin = Point{160, 120};
    options.default_size = {720, 460};
    options.decorations = c.decorations;
    options.background = c.background;
    auto handle = app.cx().open_window(options, [](Window&, AppContext& cx) { return AnyView(cx.new_entity(Blank{})); });
    ASSERT_TRUE(handle.has_value());
    GtkWindow* gtk = app.gtk_window(*handle);
    ASSERT_TRUE(app.wait_until_drawn(gtk));
    Placement placed;
    // Mapping is asynchronous and being drawn does not imply being viewable, so the placement is
    // re-read until the server reports the window viewable.
    ASSERT_TRUE(app.run_until([&] {
      placed = read_placement(gtk);
      return placed.viewable;
    })) << "the window was not mapped";
    EXPECT_EQ(placed.x, 160);
    EXPECT_EQ(placed.y, 120);
    // Asked for as the user's position, which a window manager honours.
    EXPECT_TRUE(placed.hint_flags & USPosition) << placed.hint_flags;
    EXPECT_EQ(placed.hint_x, 160);
    EXPECT_EQ(placed.hint_y, 120);
    app.window(*handle)->close();
    // Waits until the window is really gone, so the next case's window is the only one open.
    ASSERT_TRUE(app.run_until([&] { return app.window(*handle) == nullptr; }));
  }
}

}  // namespace
}  // namespace quillset::gui
