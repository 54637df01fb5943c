#include "lib/app_seams.h"

#include <utility>

namespace quillset_desktop::detail {

// SEAM (TLS provider): not wired yet; the crypto layer installs its provider here.
void install_tls_crypto_provider() {}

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
