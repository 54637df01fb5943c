#include "lib/startup_steps.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/app_assets.h"
#include "lib/init_app.h"
#include "quillset/crypto/tls_provider.h"
#include "quillset/gui/app.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::detail {
namespace {
constexpr std::string_view kLogTarget = "quillset_desktop";

// "Some(\":1\")" or "None", as the no-display failure names the display.
std::string display_variable_debug(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return "None";
  return fmt::format("Some({:?})", std::string_view(value));
}
}  // namespace

void install_tls_crypto_provider() {
  const auto installed = quillset::crypto::install_default_tls_provider();
  if (!installed) {
    // Start-up goes on: every TLS connection will then report its own failure.
    QLOG_WARN(kLogTarget, "Could not install the process-wide TLS crypto provider",
              field("operation", "tls_provider_install"), field("outcome", "failed"),
              display_field("error", installed.error()));
    return;
  }
  switch (*installed) {
    case quillset::crypto::TlsProviderInstall::Installed:
      return;
    case quillset::crypto::TlsProviderInstall::AlreadyInstalled:
      QLOG_DEBUG(kLogTarget, "A process-wide crypto provider of the TLS stack was already installed",
                 field("operation", "tls_provider_install"), field("outcome", "already_installed"));
      return;
  }
}

std::optional<FatalFailure> run_ui_framework(LaunchConfig config, platform::single_instance::PingReceiver pings,
                                             quillset::MoveOnlyFunction<void()> on_quit) {
  std::optional<FatalFailure> failure;
  {
    quillset::gui::App app(make_app_assets());
    // The callback owns the launch values; if the framework never calls it,
    // they go with it.
    auto launched = app.run([&failure, &on_quit, config = std::move(config),
                             pings = std::move(pings)](quillset::gui::AppContext& cx) mutable {
      cx.on_quit([&on_quit](quillset::gui::AppContext&) { on_quit(); }).detach();
      failure = run_app_callback(std::move(config), std::move(pings), cx);
      // Nothing was wired or started past the failing step: quitting ends
      // the loop, and the entry cleans up before it exits.
      if (failure) cx.quit();
    });
    if (!launched) {
      switch (launched.error()) {
        case quillset::gui::AppError::NoDisplay:
          failure = FatalFailure{std::string(kMainWindowOpenFailure),
                                 fmt::format("NoDisplay {{ display: {}, wayland_display: {} }}",
                                             display_variable_debug("DISPLAY"),
                                             display_variable_debug("WAYLAND_DISPLAY"))};
          break;
      }
    }
  }
  return failure;
}

}  // namespace quillset_desktop::detail
