// Sets up logging as the program does and fetches the account status once
// with the token it is given, so a test can run the real client in a process
// of its own under gRPC settings that gRPC reads only at start (GRPC_TRACE,
// GRPC_VERBOSITY). Prints "fetched" or the error; the exit status is 0 either way.
#include <cstdio>
#include <string>

#include "debug/diagnostics.h"
#include "quillset/rpc/log_forwarding.h"
#include "server/client/client.h"
#include "server/store.h"

int main(int argc, char** argv) {
  namespace server = quillset_desktop::server;
  if (argc != 3) return 2;
  const auto feed = quillset_desktop::debug::diagnostics::init_logging();
  quillset::rpc::install_grpc_log_forwarding();
  auto runtime = server::store::create_server_runtime();
  if (!runtime) return 3;
  const server::store::ServerStore store = server::store::make_server_store(
      server::store::server_config_from_endpoint(argv[1], server::store::EndpointSource::Environment),
      std::move(runtime).value());
  auto status = server::client::fetch_account_status_blocking(store, argv[2], "retry");
  quillset_desktop::debug::diagnostics::flush_logs();
  std::printf("%s\n", status ? "fetched" : status.error().display().c_str());
  return 0;
}
