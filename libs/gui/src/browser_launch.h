#pragma once

#include <string_view>

namespace quillset::gui::detail {

// Starts the default browser on `url` without waiting for it; a failure is
// only logged. Called on the UI thread.
void open_in_default_browser(std::string_view url);

}  // namespace quillset::gui::detail
