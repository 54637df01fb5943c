/*
 * Tests for routing GLib's log records into the program's logging. `glib_log_target` turns a GLib
 * domain, source file and message into a target. A process-wide subscriber, installable only once,
 * filters by target and level before handing events to layers. `RecordingLayer` copies each event
 * that passes into a vector shared with the test, so the test can check what survived the filter.
 */
#include "quillset/logging/subscriber.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "quillset/logging/testing/captured_events.h"
#include "quillset/logging/thread_name.h"

namespace {

using namespace quillset::logging;

struct Seen {
  Level level;
  std::string target;
  std::string message;
  std::string thread_name;
};

class RecordingLayer final : public Layer {
 public:
  explicit RecordingLayer(std::vector<Seen>& out, std::mutex& mutex) : m_out(out), m_mutex(mutex) {}
  void on_event(const Event& event, const EventMeta& meta) noexcept override {
    // Events are pushed under the lock on whichever thread logs; the test takes the same lock
    // before reading the vector.
    std::lock_guard lock(m_mutex);
    m_out.push_back({event.level, std::string(event.target), std::string(event.message), std::string(meta.thread_name)});
  }

 private:
  std::vector<Seen>& m_out;
  std::mutex& m_mutex;
};

TEST(GlibLogTarget, MapsDomainsOntoOurTargets) {
  struct Case {
    const char* name;
    const char* domain;
    const char* file;
    const char* message;
    const char* target;
  };
  // GTK records about accessibility, recognised by an a11y source path or by the accessibility-bus
  // message text, go to `gui::window::a11y` rather than `gui::gtk`. The three at-spi domains share
  // the single target `atspi`.
  const Case cases[] = {
      {"gtk", "Gtk", "../gtk/gtkwindow.c", "Broken", "gui::gtk"},
      {"gdk", "Gdk", "../gdk/x11/gdkdisplay-x11.c", "x", "gui::gdk"},
      {"gio", "GLib-GIO", "", "x", "gui::glib_gio"},
      {"gobject", "GLib-GObject", "", "x", "gui::glib_gobject"},
      {"pango", "Pango", "", "x", "gui::pango"},
      {"default domain", "", "", "x", "gui::glib"},
      {"gtk a11y code", "Gtk", "../gtk/a11y/gtkatspicontext.c", "Unable to acquire session bus", "gui::window::a11y"},
      {"a11y bus message", "Gtk", "",
       "Unable to acquire the address of the accessibility bus: GDBus.Error. If you are attempting to run GTK "
       "without a11y support, GTK_A11Y should be set to 'none'.",
       "gui::window::a11y"},
      {"atspi client", "atspi", "", "x", "atspi"},
      {"dbind", "dbind", "", "x", "atspi"},
      {"atk bridge", "atk-bridge", "", "x", "atspi"},
      {"other library", "libsecret", "", "x", "libsecret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glib_log_target(c.domain, c.file, c.message), c.target);
  }
}

// Installs the process-wide subscriber: the only test here that does.
TEST(ProcessSubscriber, GlibRecordsGoThroughTheFilter) {
  std::vector<Seen> seen;
  std::mutex mutex;
  // `gui=warn` drops the Gtk message-level record and the `gui::window` debug line.
  // `gui::window::a11y=error` drops the a11y warning. The Gtk warning, the atspi warning and the
  // program debug line pass, which is the three records expected.
  auto filter = Filter::parse("quillset_desktop=debug,gui=warn,gui::window::a11y=error,atspi=warn");
  ASSERT_TRUE(filter);
  std::vector<std::unique_ptr<Layer>> layers;
  layers.push_back(std::make_unique<RecordingLayer>(seen, mutex));
  ASSERT_TRUE(install_process_subscriber(std::make_unique<LayeredSubscriber>(std::move(*filter), std::move(layers))));
  // The first installation stays; a later one is refused and returns false.
  EXPECT_FALSE(install_process_subscriber(
      std::make_unique<LayeredSubscriber>(*Filter::parse("debug"), std::vector<std::unique_ptr<Layer>>{})));

  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "an info record the filter drops");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "a warning %d", 7);
  g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "CODE_FILE", "../gtk/a11y/gtkatspicontext.c", "MESSAGE",
                   "Unable to acquire the address of the accessibility bus");
  g_log("atspi", G_LOG_LEVEL_WARNING, "toolkit warning");
  QLOG_DEBUG("quillset_desktop::x", "Program debug", field("operation", "x"));
  QLOG_DEBUG("gui::window", "Framework debug", field("operation", "x"));

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].target, "gui::gtk");
  EXPECT_EQ(seen[0].level, Level::Warn);
  EXPECT_EQ(seen[0].message, "a warning 7");
  EXPECT_EQ(seen[1].target, "atspi");
  EXPECT_EQ(seen[2].target, "quillset_desktop::x");
  // The name comes from the event's metadata and is that of the thread that logged, here the
  // test's own.
  EXPECT_EQ(seen[2].thread_name, current_thread_name());
}

TEST(ProcessSubscriber, GlibLevelsMapOntoOurs) {
  // Capture takes precedence over (and works without) the installed subscriber,
  // but GLib's writer must be routed for the records to arrive at all.
  (void)install_process_subscriber(
      std::make_unique<LayeredSubscriber>(*Filter::parse("off"), std::vector<std::unique_ptr<Layer>>{}));
  // Events are captured from construction on, regardless of the filter `off` installed above.
  quillset::logging::testing::CapturedEvents events;
  g_log("Gdk", G_LOG_LEVEL_CRITICAL, "critical");
  g_log("Gdk", G_LOG_LEVEL_WARNING, "warning");
  g_log("Gdk", G_LOG_LEVEL_MESSAGE, "message");
  g_log("Gdk", G_LOG_LEVEL_INFO, "info");
  g_log("Gdk", G_LOG_LEVEL_DEBUG, "debug");
  const auto all = events.with_target("gui::gdk");
  ASSERT_EQ(all.size(), 5U);
  // GLib's MESSAGE and INFO levels both become Info, and CRITICAL becomes Error.
  const Level expected[] = {Level::Error, Level::Warn, Level::Info, Level::Info, Level::Debug};
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].level, expected[i]) << all[i].message;
}

}  // namespace
