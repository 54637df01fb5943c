#pragma once
// Follows the desktop's light or dark preference. GTK 4.8 does not (that is
// libadwaita's job), so this reads the XDG desktop portal's
// org.freedesktop.appearance color-scheme and listens to its changes, and
// falls back to GtkSettings (gtk-application-prefer-dark-theme, or a theme
// name ending in "-dark") where no portal answers.

#include <functional>
#include <memory>

#include "quillset/gui/window.h"

namespace quillset::gui::detail {

class AppearanceMonitor {
 public:
  virtual ~AppearanceMonitor() = default;
  virtual WindowAppearance appearance() const = 0;
};

std::unique_ptr<AppearanceMonitor> make_appearance_monitor(std::function<void()> on_change);

// The portal's color-scheme value: 1 is dark; 2 (light) and 0 (no
// preference) are light.
WindowAppearance appearance_from_color_scheme(unsigned value);

}  // namespace quillset::gui::detail
