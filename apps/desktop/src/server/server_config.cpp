/*
 * Derives a ServerConfig from a configured API endpoint. It picks the local development website
 * when the endpoint is one of three loopback addresses on port 50051, and the production website
 * otherwise.
 */
#include "server/server_config.h"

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

}  // namespace quillset_desktop::server::store
