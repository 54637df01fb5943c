#pragma once
// A private X server for tests. Xvfb picks its display itself (-displayfd),
// so parallel test processes never pick the same one, and it goes with the
// thread that started it, even when the test process crashes. It never
// resets: by default an X server resets whenever its last client leaves,
// and turns away a client that connects just then (a keyring prompter
// starting while the test's xdotool comes and goes, a program under test
// just after the accessibility bus launcher's brief visit).
//
// Tests that open windows in this process call ensure_xvfb_display(): the
// first call starts one server for the whole process, points DISPLAY at it
// and selects GDK's X11 back end with accessibility off and no session bus;
// the server is stopped when the process exits. A test that runs other
// programs on a desktop of its own starts an XvfbServer and hands its
// display to them.

#include <sys/types.h>

#include <memory>
#include <string>

#include "quillset/base/result.h"

namespace quillset::gui::testing {

class XvfbServer {
 public:
  // An error with the reason when the server did not report its display.
  [[nodiscard]] static Result<std::unique_ptr<XvfbServer>, std::string> start();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return m_display; }

 private:
  XvfbServer() = default;

  pid_t m_pid = -1;
  std::string m_display;
};

// The display name (":N"), or empty when Xvfb could not be started; a test
// that needs the display then fails, with xvfb_display_error() as the reason.
const std::string& ensure_xvfb_display();
const std::string& xvfb_display_error();

}  // namespace quillset::gui::testing
