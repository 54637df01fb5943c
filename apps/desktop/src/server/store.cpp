#include "server/store.h"

#include <array>

namespace quillset_desktop::server::store {

std::string_view endpoint_source_label(EndpointSource source) {
  switch (source) {
    case EndpointSource::DefaultProduction:
      return "default-production";
    case EndpointSource::Environment:
      return "environment";
  }
  return "default-production";
}

ServerConfig server_config_from_endpoint(std::string_view endpoint, EndpointSource source) {
  static constexpr std::array<std::string_view, 3> kLocalEndpoints = {
      "http://[::1]:50051",
      "http://127.0.0.1:50051",
      "http://localhost:50051",
  };
  std::string_view shortened = endpoint;
  while (!shortened.empty() && shortened.back() == '/') shortened.remove_suffix(1);

  std::string_view website = kProductionWebsiteUrl;
  for (std::string_view local : kLocalEndpoints) {
    if (shortened == local) website = kLocalWebsiteUrl;
  }
  return ServerConfig{std::string(endpoint), std::string(website), source};
}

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
  return ServerStore{std::move(config.api_endpoint), std::move(config.website_url), config.endpoint_source,
                     std::shared_ptr<quillset::runtime::Runtime>(std::move(runtime)),
                     std::make_shared<ChannelCache>()};
}

}  // namespace quillset_desktop::server::store
