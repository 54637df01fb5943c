#include "quillset/logging/subscriber.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "quillset/logging/thread_name.h"

namespace quillset::logging {
namespace {

// "GLib-GIO" → "glib_gio": lower case, anything but a letter or digit as "_".
std::string as_target_segment(std::string_view domain) {
  std::string segment;
  segment.reserve(domain.size());
  for (char c : domain) {
    if (c >= 'A' && c <= 'Z') {
      segment.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      segment.push_back(c);
    } else {
      segment.push_back('_');
    }
  }
  return segment;
}

}  // namespace

LayeredSubscriber::LayeredSubscriber(Filter filter, std::vector<std::unique_ptr<Layer>> layers)
    : m_filter(std::move(filter)), m_layers(std::move(layers)) {}

bool LayeredSubscriber::enabled(Level level, std::string_view target) const noexcept {
  return m_filter.enabled(level, target);
}

void LayeredSubscriber::on_event(const Event& event) noexcept {
  std::string_view thread_name;
  try {
    thread_name = current_thread_name();  // the thread's own copy, read once
  } catch (...) {
    // Without memory for the name the line still goes out, unnamed.
  }
  const EventMeta meta{std::chrono::system_clock::now(), thread_name};
  for (const auto& layer : m_layers) layer->on_event(event, meta);
}

namespace detail {
void route_glib_logs();
}  // namespace detail

bool install_process_subscriber(std::unique_ptr<Subscriber> subscriber) {
  if (!set_global_subscriber(std::move(subscriber))) return false;
  detail::route_glib_logs();
  return true;
}

std::string glib_log_target(std::string_view domain, std::string_view code_file, std::string_view message) {
  static constexpr std::array<std::string_view, 3> kAtspiDomains{"atspi", "dbind", "atk-bridge"};
  if (std::find(kAtspiDomains.begin(), kAtspiDomains.end(), domain) != kAtspiDomains.end()) return "atspi";

  // Domains of the GTK stack as its libraries spell them; an empty domain is
  // GLib's own default.
  static constexpr std::array<std::string_view, 17> kGuiDomains{
      "",           "Gtk",        "Gdk",       "Gsk",       "GLib",      "GLib-GObject",
      "GLib-GIO",   "GLib-Net",   "GModule",   "GThread",   "Pango",     "PangoCairo",
      "PangoFT2",   "GdkPixbuf",  "Graphene",  "rsvg",      "librsvg",
  };
  const bool gui = std::find(kGuiDomains.begin(), kGuiDomains.end(), domain) != kGuiDomains.end() ||
                   domain.starts_with("gtkmm") || domain.starts_with("glibmm") || domain.starts_with("giomm");
  if (!gui) return as_target_segment(domain);

  // GTK's accessibility code lives in gtk/a11y/ and logs under "Gtk"; its
  // complaints about a missing accessibility bus are what the a11y target is for.
  const bool a11y_file = code_file.find("/a11y/") != std::string_view::npos || code_file.starts_with("a11y/") ||
                         code_file.find("atspi") != std::string_view::npos;
  const bool a11y_message = message.find("accessibility bus") != std::string_view::npos ||
                            message.find("AT-SPI") != std::string_view::npos;
  if ((domain == "Gtk" || domain == "Gdk") && (a11y_file || a11y_message)) return "gui::window::a11y";

  return "gui::" + (domain.empty() ? std::string("glib") : as_target_segment(domain));
}

}  // namespace quillset::logging
