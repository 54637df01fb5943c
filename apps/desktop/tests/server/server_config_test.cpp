#include <gtest/gtest.h>

#include "server/server_config.h"

namespace {

using quillset_desktop::server::store::EndpointSource;
using quillset_desktop::server::store::kLocalWebsiteUrl;
using quillset_desktop::server::store::kProductionWebsiteUrl;
using quillset_desktop::server::store::server_config_from_endpoint;

TEST(ServerConfig, WebsiteFollowsOnlyTheExactLocalEndpoints) {
  struct Case {
    const char* endpoint;
    std::string_view website;
  };
  const Case cases[] = {
      {"http://localhost:50051", kLocalWebsiteUrl},
      {"http://127.0.0.1:50051/", kLocalWebsiteUrl},
      {"http://[::1]:50051", kLocalWebsiteUrl},
      {"http://[::1]:50051///", kLocalWebsiteUrl},
      {"HTTP://localhost:50051", kProductionWebsiteUrl},
      {"http://LOCALHOST:50051", kProductionWebsiteUrl},
      {"https://localhost:50051", kProductionWebsiteUrl},
      {"http://localhost:50052", kProductionWebsiteUrl},
      {"http://0.0.0.0:50051", kProductionWebsiteUrl},
      {"http://localhost:50051/api", kProductionWebsiteUrl},
      {"http://localhost:50051 ", kProductionWebsiteUrl},
      {"///", kProductionWebsiteUrl},
      {"", kProductionWebsiteUrl},
      {"https://api.example.com", kProductionWebsiteUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Whichever website is chosen, the endpoint must be kept as given and the source recorded
    // unchanged.
    const auto config = server_config_from_endpoint(c.endpoint, EndpointSource::Environment);
    EXPECT_EQ(config.website_url, c.website);
    EXPECT_EQ(config.api_endpoint, c.endpoint);  // kept exactly, slashes included
    EXPECT_EQ(config.endpoint_source, EndpointSource::Environment);
  }
}

}  // namespace
