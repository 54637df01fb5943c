#pragma once
// A private X server for tests that open windows. The first call starts Xvfb
// with -displayfd (so parallel test processes never pick the same display),
// points DISPLAY at it and selects GDK's X11 back end with accessibility off
// and no session bus; the server is stopped when the process exits.

#include <string>

namespace quillset::gui::testing {

// The display name (":N"), or empty when Xvfb could not be started; a test
// that needs the display then fails, with xvfb_display_error() as the reason.
const std::string& ensure_xvfb_display();
const std::string& xvfb_display_error();

}  // namespace quillset::gui::testing
