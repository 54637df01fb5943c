#pragma once
// A private X server for tests that open windows. The first call starts Xvfb
// with -displayfd (so parallel test processes never pick the same display),
// points DISPLAY at it and selects GDK's X11 back end with accessibility off
// and no session bus; the server is stopped when the process exits.

#include <string>

namespace quillset::gui::testing {

// The display name (":N"), or empty when Xvfb could not be started.
const std::string& ensure_xvfb_display();

}  // namespace quillset::gui::testing
