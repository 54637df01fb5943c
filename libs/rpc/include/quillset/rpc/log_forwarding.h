#pragma once
// Routes gRPC's own log lines into the program's logging with the target
// "grpc" (not enabled by the default filter). Installed once per process;
// later calls do nothing.
//
// gRPC's traces print call metadata and the bytes it writes and reads, so
// nothing is forwarded as gRPC wrote it: byte dumps are left out, the value
// after "Bearer " is masked, and every secret held in a SecretScope is cut
// out in the forms bytes are printed in (as text, in hex, in base64).

#include <string>
#include <string_view>

namespace quillset::rpc {

inline constexpr const char* kGrpcLogTarget = "grpc";

void install_grpc_log_forwarding();

// Keeps `secret` out of every forwarded line while the scope lives (scopes
// may overlap, also for the same secret).
class SecretScope {
 public:
  explicit SecretScope(std::string secret);
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  std::string m_secret;
};

namespace detail {
// A gRPC log line as it is forwarded.
std::string forwarded_text(std::string_view message);
}  // namespace detail

}  // namespace quillset::rpc
