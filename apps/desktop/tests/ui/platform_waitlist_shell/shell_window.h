#pragma once
// The main window as the application opens it, for tests under a display:
// the program's assets and theme catalog, the real stores, and the shell
// inside the kit's root view. The kit must have been initialised on the
// application first (kit::init, once per application). The waitlist does not
// follow the account here: tests move each store's state by hand inside an
// update and notify, as the stores' own operations end.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "account/store.h"
#include "account_by_hand.h"
#include "lib/app_assets.h"
#include "lib/init_app.h"
#include "offline_app_stores.h"
#include "platform_waitlist/store.h"
#include "quillset/gui/gui.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/testing/snapshot.h"
#include "quillset/kit/kit.h"
#include "quillset/kit/root.h"
#include "ui/platform_waitlist_shell/platform_waitlist_shell.h"
#include "ui/theme_catalog/theme_catalog.h"

namespace quillset_desktop::ui::platform_waitlist_shell::testing {

namespace gui = quillset::gui;

// The program's own main-window options; a test changes only the size and
// the decorations it looks at.
inline gui::WindowOptions main_window_options(gui::Size size = {720, 460},
                                              gui::WindowDecorations decorations = gui::WindowDecorations::Client) {
  gui::WindowOptions options = quillset_desktop::main_window_options();
  options.default_size = size;
  options.decorations = decorations;
  return options;
}

inline void prefer_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

class ShellWindow {
 public:
  explicit ShellWindow(gui::testing::DisplayApp& app, std::string web_url = "http://127.0.0.1:9")
      : stores(quillset_desktop::testing::create_offline_app_stores(std::move(web_url), app.cx())),
        m_app(app) {}

  // Opens the window and waits until it is mapped with its size.
  bool open(const gui::WindowOptions& options) {
    auto opened = m_app.cx().open_window(options, [this](gui::Window& window, gui::AppContext& cx) {
      theme_catalog::apply_theme_catalog(window, cx);
      window.observe_appearance(theme_catalog::on_window_appearance_changed).detach();
      shell = PlatformWaitlistShell::create(window, cx, stores.account, stores.waitlist);
      return quillset::kit::root_view(cx, gui::AnyView(*shell));
    });
    if (!opened) return false;
    handle = *opened;
    gtk = m_app.gtk_window(handle);
    return m_app.run_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(gtk)) && gtk_widget_get_width(GTK_WIDGET(gtk)) > 0 &&
             widget(kStatusId) != nullptr;
    }) && wait_for_frame();
  }

  void set_account(account::state::AuthState auth_state, std::optional<std::string> token = std::nullopt) {
    quillset_desktop::testing::set_account(m_app.cx(), stores.account, std::move(auth_state), std::move(token));
  }
  void set_waitlist(platform_waitlist::PlatformWaitlistState state) {
    stores.waitlist.update(m_app.cx(), [&](platform_waitlist::PlatformWaitlistStore& store, auto& waitlist_cx) {
      store.state = std::move(state);
      waitlist_cx.notify();
    });
  }

  // Waits until the window shows `content`: its status element carries the
  // status label and the headline reads H.
  bool wait_for(const ShellContent& content) {
    return m_app.run_until([&] {
      GtkWidget* headline_widget = headline();
      if (headline_widget == nullptr ||
          content.headline != gtk_label_get_text(GTK_LABEL(headline_widget))) {
        return false;
      }
      char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget(kStatusId)),
                                                          GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                          content.status_label().c_str());
      const bool same = mismatch == nullptr;
      g_free(mismatch);
      return same && (widget(kPrimaryActionId) != nullptr) == content.button.has_value();
    }) && wait_for_frame();
  }

  // Waits until the window has laid itself out and painted once more, so
  // that sizes and pixels read next are those of what it shows now.
  bool wait_for_frame() {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gtk));
    if (clock == nullptr) return false;
    int painted = 0;
    const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }),
                                               &painted);
    gtk_widget_queue_draw(GTK_WIDGET(gtk));
    const bool done = m_app.run_until([&] { return painted > 0; });
    g_signal_handler_disconnect(clock, id);
    return done;
  }

  // The window as it is drawn now, once it has drawn a frame.
  std::optional<gui::testing::Snapshot> snapshot() {
    std::optional<gui::testing::Snapshot> shot;
    m_app.run_until([&] {
      auto taken = gui::testing::snapshot_window(gtk);
      if (taken) shot.emplace(std::move(*taken));
      return shot.has_value();
    });
    return shot;
  }

  GtkWidget* widget(std::string_view id) const { return gui::testing::find_widget(GTK_WIDGET(gtk), id); }
  // The status element's two children: the icon box and the text column.
  GtkWidget* icon_box() const {
    GtkWidget* status = widget(kStatusId);
    return status ? gtk_widget_get_first_child(status) : nullptr;
  }
  GtkWidget* text_column() const {
    GtkWidget* box = icon_box();
    return box ? gtk_widget_get_next_sibling(box) : nullptr;
  }
  GtkWidget* headline() const {
    GtkWidget* column = text_column();
    return column ? gtk_widget_get_first_child(column) : nullptr;
  }
  GtkWidget* body() const {
    GtkWidget* h = headline();
    return h ? gtk_widget_get_next_sibling(h) : nullptr;
  }
  GtkWidget* extra() const {
    GtkWidget* b = body();
    return b ? gtk_widget_get_next_sibling(b) : nullptr;
  }

  // The widget's box in window coordinates.
  graphene_rect_t bounds_of(GtkWidget* w) const {
    graphene_rect_t bounds{};
    if (w == nullptr || !gtk_widget_compute_bounds(w, GTK_WIDGET(gtk), &bounds)) return graphene_rect_t{};
    return bounds;
  }

  AppStores stores;
  std::optional<gui::Entity<PlatformWaitlistShell>> shell;
  gui::WindowHandle handle;
  GtkWindow* gtk = nullptr;

 private:
  gui::testing::DisplayApp& m_app;
};

}  // namespace quillset_desktop::ui::platform_waitlist_shell::testing
