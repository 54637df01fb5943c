#include "lib/app_seams.h"

#include <string_view>
#include <utility>

#include "quillset/crypto/tls_provider.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::detail {
namespace {
constexpr std::string_view kLogTarget = "quillset_desktop";
}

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

// SEAM (UI framework): not wired yet; the window work creates the framework
// application here, hands it the asset source, and runs it with the run
// callback that takes `config` and `pings`. Until then there is no event loop
// and the entry goes straight on to shutdown.
std::optional<FatalFailure> run_ui_framework(LaunchConfig config, platform::single_instance::PingReceiver pings) {
  const LaunchConfig released_config = std::move(config);
  const platform::single_instance::PingReceiver released_pings = std::move(pings);
  return std::nullopt;
}

}  // namespace quillset_desktop::detail
