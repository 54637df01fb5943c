#pragma once
// The pieces App::run puts together for an application with a display, for
// test support that drives a real GTK application step by step instead. GTK's
// types are only named here, so including this pulls no GTK header in.

#include <memory>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace quillset::gui {
class AssetSource;
class Window;
}  // namespace quillset::gui

namespace quillset::gui::detail {

class AppCore;

// Serves `assets` to the application's windows from now on.
void set_core_assets(AppCore& core, std::shared_ptr<const AssetSource> assets);

// Gives `core` the window system of `application`, which must outlive it.
void attach_gtk_window_system(AppCore& core, GtkApplication* application);

// The GTK toplevel behind an open window.
GtkWindow* gtk_window_of(const Window& window);

}  // namespace quillset::gui::detail
