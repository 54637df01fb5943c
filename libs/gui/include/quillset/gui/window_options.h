#pragma once
// How a window opens, and what can go wrong when it does.

#include <optional>
#include <string>

namespace quillset::gui {

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class WindowDecorations {
  Client,  // the application draws the frame and its own title bar area
  Server,  // the window manager draws the frame
};

enum class WindowBackground { Opaque, Transparent };

struct TitlebarOptions {
  // The view draws into the title bar area itself.
  bool transparent = true;
  // Where the window controls sit inside that area.
  std::optional<Point> controls_position;
};

struct WindowOptions {
  // GTK 4 has no way to place a toplevel. On X11 the origin is asked for
  // through the X window's position hints and a move before it is mapped;
  // on Wayland, where no client can place its window, it is not applied.
  std::optional<Point> origin;
  Size default_size{800, 600};
  std::optional<Size> minimum_size;
  std::string title;
  std::optional<TitlebarOptions> titlebar;
  WindowDecorations decorations = WindowDecorations::Server;
  WindowBackground background = WindowBackground::Opaque;
  // The desktop learns the application id from the application identity
  // (GTK 4 has no per-window id); a different value here is logged.
  std::string app_id;
};

enum class WindowError {
  NoDisplay,  // the application has no display (not started, or headless)
  Closed,     // the window is gone
  Quitting,   // the application is quitting
};

}  // namespace quillset::gui
