#pragma once
// The server endpoint configuration: the configured gRPC API endpoint, the
// website base URL derived from it, and where the endpoint came from.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillset_desktop::server::store {

// Deployment values. Neither has a path or a trailing "/".
inline constexpr std::string_view kProductionApiEndpoint = "https://api.quillset.com";
inline constexpr std::string_view kProductionWebsiteUrl = "https://quillset.com";
// The website that the local development API endpoints belong to.
inline constexpr std::string_view kLocalWebsiteUrl = "http://localhost:5173";

enum class EndpointSource : std::uint8_t {
  DefaultProduction = 0,
  Environment = 1,
};

// "default-production" or "environment", as the events log it.
std::string_view endpoint_source_label(EndpointSource source);

struct ServerConfig {
  std::string api_endpoint;  // exactly as configured, trailing "/" kept
  std::string website_url;   // never ends in "/"
  EndpointSource endpoint_source = EndpointSource::DefaultProduction;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

ServerConfig server_config_from_endpoint(std::string_view endpoint, EndpointSource source);

}  // namespace quillset_desktop::server::store
