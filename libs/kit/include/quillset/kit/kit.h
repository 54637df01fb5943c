#pragma once
// The component kit's entry point. init() connects the kit's global theme to
// an application of the UI layer: theme colour keys in element styles
// resolve through it, the kit's style sheet goes into every window, and each
// later Theme::derive_styles() restyles every open window at once.

#include <string_view>

namespace quillset::gui {
class AppContext;
}

namespace quillset::kit {

// The name the kit goes by in messages, e.g. "failed to load quillset-kit theme one: ...".
inline constexpr std::string_view kKitName = "quillset-kit";

// Call once per application from its launch callback, before the first
// window opens. The global theme then restyles that application until
// another one is initialised; once the application is gone, theme changes
// reach nothing.
void init(gui::AppContext& cx);

}  // namespace quillset::kit
