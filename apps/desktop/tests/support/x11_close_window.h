#pragma once
// Closes a program's window the way a window manager's close button does:
// finds the mapped top-level X window whose _NET_WM_PID is the program's and
// sends it WM_DELETE_WINDOW. For tests and benchmarks that run the real
// program on a private Xvfb display and need it to end normally.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace quillset_desktop::testing {

namespace detail {

// Opens the display, asking again while the server refuses: a connection can
// be refused while it is busy with many clients starting at once, which is
// not the window missing. Null once `deadline` has passed.
inline Display* open_display_until(const std::string& display_name, std::chrono::steady_clock::time_point deadline) {
  Display* display = XOpenDisplay(display_name.c_str());
  while (display == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(display_name.c_str());
  }
  return display;
}

// The program's mapped top-level window, or 0.
inline Window mapped_window_of(Display* display, pid_t pid) {
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Window found = 0;
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid) {
      found = children[i];
    }
    if (value != nullptr) XFree(value);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace detail

// Sends `window` the close request a window manager's close button sends.
// The caller interns the two atoms once per connection, so that a request is
// one message and no round trip: a benchmark times the exit from right before.
inline void send_close_request(Display* display, Window window, Atom wm_protocols, Atom wm_delete_window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = wm_protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(wm_delete_window);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Waits (up to `timeout`) for the program's top-level window to be mapped:
// by then the window's content has been built and its first frame asked for.
inline bool wait_for_window_of(pid_t pid, const std::string& display_name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Display* display = detail::open_display_until(display_name, deadline);
  if (display == nullptr) return false;
  const auto previous_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool mapped = false;
  while (!mapped && std::chrono::steady_clock::now() < deadline) {
    mapped = detail::mapped_window_of(display, pid) != 0;
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  XSetErrorHandler(previous_handler);
  return mapped;
}

// Waits (up to `timeout`) for the window to be mapped and sends it the close
// message until it is gone, the way a user clicks close again when a window
// that is still starting up does not react; false when it never showed or
// never went away.
inline bool close_window_of(pid_t pid, const std::string& display_name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Display* display = detail::open_display_until(display_name, deadline);
  if (display == nullptr) return false;
  // The window may be destroyed between listing it and asking about it (that
  // is what this waits for); Xlib's default handler would end the test.
  const auto previous_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const auto find_window = [&] { return detail::mapped_window_of(display, pid); };
  bool sent = false;
  auto next_send = std::chrono::steady_clock::now();
  bool closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const Window window = find_window();
    if (window == 0 && sent) {
      closed = true;
      break;
    }
    if (window != 0 && std::chrono::steady_clock::now() >= next_send) {
      send_close_request(display, window, protocols, delete_window);
      sent = true;
      next_send = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  XSetErrorHandler(previous_handler);
  return closed;
}

}  // namespace quillset_desktop::testing
