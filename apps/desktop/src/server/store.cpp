/*
 * Builds the server async runtime from a fixed configuration. It then packs that runtime, the
 * endpoint settings and a fresh, empty channel cache into one ServerStore.
 */
#include "server/store.h"

namespace quillset_desktop::server::store {

quillset::runtime::RuntimeConfig server_runtime_config() {
  quillset::runtime::RuntimeConfig config;
  config.worker_threads = 2;
  config.thread_name = std::string(kServerRuntimeThreadName);
  return config;
}

quillset::Result<std::unique_ptr<quillset::runtime::Runtime>, quillset::runtime::RuntimeError>
create_server_runtime() {
  return quillset::runtime::Runtime::create(server_runtime_config());
}

ServerStore make_server_store(ServerConfig config, std::unique_ptr<quillset::runtime::Runtime> runtime) {
  // The sole ownership of the runtime becomes shared, so every copy of the store reaches the same
  // runtime and the same cache.
  return ServerStore{std::move(config.api_endpoint), std::move(config.website_url), config.endpoint_source,
                     std::shared_ptr<quillset::runtime::Runtime>(std::move(runtime)),
                     std::make_shared<ChannelCache>()};
}

}  // namespace quillset_desktop::server::store
