#pragma once
// The subscriber the program installs: one filter deciding first, then the
// layers in order (standard error, the file, the program's own layers).
// Installing it also routes GLib's structured log records (GTK, GDK, GIO,
// Pango, the accessibility bridge) into it as targets of their own, so one
// filter governs every line the process writes.

#include <memory>
#include <vector>

#include "quillset/logging/filter.h"
#include "quillset/logging/layer.h"
#include "quillset/logging/log.h"

namespace quillset::logging {

class LayeredSubscriber final : public Subscriber {
 public:
  LayeredSubscriber(Filter filter, std::vector<std::unique_ptr<Layer>> layers);

  bool enabled(Level level, std::string_view target) const noexcept override;
  void on_event(const Event& event) noexcept override;

  const Filter& filter() const noexcept { return m_filter; }

 private:
  Filter m_filter;
  std::vector<std::unique_ptr<Layer>> m_layers;
};

// Installs `subscriber` process-wide (see set_global_subscriber) and, when it
// was installed, routes GLib's log records into it. False when a subscriber
// was already installed: nothing changes and `subscriber` is destroyed.
bool install_process_subscriber(std::unique_ptr<Subscriber> subscriber);

// The target GLib records of `domain` get: the GTK stack's domains under
// "gui" ("Gtk" → "gui::gtk", "GLib-GIO" → "gui::glib_gio"), GTK's
// accessibility code under "gui::window::a11y", the AT-SPI client libraries
// ("atspi", "dbind", "atk-bridge") under "atspi", any other domain as a root
// target of its own ("libsecret"). `code_file` and `message` pick out the
// accessibility records, which GTK logs under its own domain.
std::string glib_log_target(std::string_view domain, std::string_view code_file, std::string_view message);

}  // namespace quillset::logging
