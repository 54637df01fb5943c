#include <dlfcn.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "quillset/gui/app.h"
#include "quillset/gui/testing/display_app.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

// Every thread the toolkit's libraries start through GLib passes here (the
// executable exports this symbol, so their calls resolve to it): the font
// matcher starts its threads this way the first time a font is asked for.
namespace {
std::atomic<int> g_threads_started{0};
}

extern "C" GThread* g_thread_new(const gchar* name, GThreadFunc func, gpointer data) {
  using Real = GThread* (*)(const gchar*, GThreadFunc, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_thread_new"));
  ++g_threads_started;
  return real(name, func, data);
}

namespace quillset::gui {
namespace {

// A size and weight nothing else in the process uses.
Element rare_text(std::string text) { return gui::text(std::move(text)).id("rare").text_size(px(23)).font_weight(800); }

struct PreloadView {
  bool show_rare = false;
  Element render(Window&, Context<PreloadView>&) {
    Element root = div().flex_col().size_full().child(text("Plain text").id("plain"));
    if (show_rare) root.child(rare_text("Shown later"));
    return root;
  }
};

WindowOptions options() {
  WindowOptions o;
  o.title = "Fonts";
  o.default_size = {400, 300};
  return o;
}

class FontPreloadTest : public ::testing::TestWithParam<bool> {
 protected:
  testing::DisplayApp app;
};

// With the style preloaded, the frame that first shows text in it starts no
// font matching of its own; without, it does (so the check can fail). Each
// case needs a process of its own, as ctest runs them: fonts once matched
// stay matched.
TEST_P(FontPreloadTest, TextInAPreloadedStyleStartsNoFontMatching) {
  const bool preload = GetParam();
  ASSERT_TRUE(app.ok()) << app.error();
  std::optional<Entity<PreloadView>> view;
  auto handle = app.cx().open_window(options(), [&](Window& window, AppContext& cx) {
    view = cx.new_entity(PreloadView{});
    if (preload) window.preload_fonts({rare_text({}).style});
    return AnyView(*view);
  });
  ASSERT_TRUE(handle.has_value());
  GtkWindow* gtk = app.gtk_window(*handle);
  ASSERT_TRUE(app.wait_until_drawn(gtk));
  // The preload runs in idle time after the first frame.
  app.run_pending();

  const int before = g_threads_started.load();
  (void)view->update(app.cx(), [](PreloadView& v, Context<PreloadView>& cx) {
    v.show_rare = true;
    cx.notify();
  });
  GtkWidget* rare = nullptr;
  ASSERT_TRUE(app.run_until([&] {
    rare = testing::find_widget(GTK_WIDGET(gtk), "rare");
    return rare != nullptr && gtk_widget_get_width(rare) > 0;
  }));
  if (preload) {
    EXPECT_EQ(g_threads_started.load(), before);
  } else {
    EXPECT_GT(g_threads_started.load(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Preloaded, FontPreloadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Preloaded" : "NotPreloaded"; });

}  // namespace
}  // namespace quillset::gui
