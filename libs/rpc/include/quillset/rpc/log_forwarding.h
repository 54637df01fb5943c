#pragma once
// Routes gRPC's own log lines into the program's logging with the target
// "grpc" (not enabled by the default filter). Installed once per process;
// later calls do nothing.

namespace quillset::rpc {

inline constexpr const char* kGrpcLogTarget = "grpc";

void install_grpc_log_forwarding();

}  // namespace quillset::rpc
