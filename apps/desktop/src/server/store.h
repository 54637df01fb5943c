#pragma once
// ServerStore, which keeps the server endpoint configuration together with
// the server async runtime and the cached gRPC channel for the life of the
// application.

#include <memory>
#include <string>
#include <string_view>

#include "quillset/base/poisonable_mutex.h"
#include "quillset/base/result.h"
#include "quillset/rpc/channel.h"
#include "quillset/runtime/runtime.h"
#include "server/server_config.h"

namespace quillset_desktop::server::store {

// The name of every thread of the server async runtime.
inline constexpr std::string_view kServerRuntimeThreadName = "quillset-plyx-server";

// Two workers, every thread named kServerRuntimeThreadName, blocking threads on demand.
quillset::runtime::RuntimeConfig server_runtime_config();

// The fixed text of the fatal start-up failure when the runtime cannot be
// built; the application adds ": " and the debug form of
// client::runtime_creation_error(error).
inline constexpr std::string_view kRuntimeCreationFailure = "Failed to create desktop server runtime";

// Builds the server async runtime.
[[nodiscard]] quillset::Result<std::unique_ptr<quillset::runtime::Runtime>, quillset::runtime::RuntimeError>
create_server_runtime();

// The slot holding at most one gRPC channel, shared by every account-status
// fetch of the process. Only the account-status client fills, replaces and
// empties it, and only under its lock.
using ChannelCache = quillset::PoisonableMutex<std::shared_ptr<quillset::rpc::Channel>>;

// A plain value: copies share the runtime and the channel cache, so a channel
// opened by one fetch is reused by the next. Nothing in it changes after
// creation apart from the content of the cache slot.
struct ServerStore {
  std::string api_endpoint;
  std::string website_url;
  EndpointSource endpoint_source = EndpointSource::DefaultProduction;
  std::shared_ptr<quillset::runtime::Runtime> runtime;
  std::shared_ptr<ChannelCache> channel_cache;
};

// Takes the configuration and the runtime over and starts with an empty cache.
ServerStore make_server_store(ServerConfig config, std::unique_ptr<quillset::runtime::Runtime> runtime);

}  // namespace quillset_desktop::server::store
