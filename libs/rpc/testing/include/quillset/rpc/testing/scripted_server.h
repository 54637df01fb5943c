#pragma once
// Test support: a real gRPC server on 127.0.0.1 (a port the system picks)
// that answers every method with replies a test scripts in advance: a status,
// raw reply bytes, a delay. It records what each call brought: the method,
// the peer address (one per connection), the authorization metadata.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

namespace quillset::rpc::testing {

struct ScriptedReply {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;      // status message when code is not OK
  std::string payload;      // raw reply bytes when code is OK
  bool send_payload = true; // false: OK without a reply message
  std::chrono::milliseconds delay{0};
};

struct ReceivedCall {
  std::string method;
  std::string peer;
  std::optional<std::string> authorization;
};

struct ServerTls {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(std::optional<ServerTls> tls = std::nullopt);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string endpoint() const;

  // Replies are used in the order pushed; once they run out, the default one.
  void push(ScriptedReply reply);
  void set_default(ScriptedReply reply);

  std::vector<ReceivedCall> calls() const;
  std::size_t call_count() const;
  // Distinct client connections that made a call.
  std::size_t connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace quillset::rpc::testing
