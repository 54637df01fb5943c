#pragma once
// gRPC channels to an endpoint given as a URL ("https://host", "http://host:port").
// A channel is built without connecting; `wait_for_connected` then connects
// eagerly and reports a failed or timed-out connection as a value, so callers
// can classify and retry it instead of finding out on their first call.
// The program holds a channel only to hand it back to this layer, so here it
// is opaque and no gRPC header comes along (its gRPC side: grpc_channel.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quillset/base/result.h"

namespace quillset::rpc {

struct ChannelOptions {
  // TLS with server authentication against the system's root certificates;
  // otherwise plain HTTP/2.
  bool use_tls = false;
  std::chrono::milliseconds keepalive_interval{60'000};
  std::chrono::milliseconds keepalive_timeout{10'000};
  // How long one connection attempt may take, TLS and the HTTP/2 greeting
  // included. gRPC's own limit (20 s by default) is set to this, so that the
  // caller's wait for the connection is the limit that counts.
  std::chrono::milliseconds connect_timeout{30'000};
};

struct ChannelError {
  enum class Kind : std::uint8_t {
    InvalidEndpoint,  // the URL does not parse or names no host
    Tls,              // the TLS configuration cannot be applied
    Connect,          // the connection failed
    ConnectTimeout,   // no connection within the time-out
  };
  Kind kind;
  std::string message;

  const std::string& display() const { return message; }
};

// The connection to one endpoint that calls share; copies of the pointer share it.
class Channel;

// The gRPC target for an endpoint URL: "dns:///host:port", the port defaulting
// to 443 for https and 80 otherwise.
[[nodiscard]] Result<std::string, ChannelError> channel_target(std::string_view endpoint);

// Builds a channel that owns its connections (none is shared with another
// channel, so a new channel always connects afresh).
[[nodiscard]] Result<std::shared_ptr<Channel>, ChannelError> create_channel(std::string_view endpoint,
                                                                          const ChannelOptions& options);

// Blocks until the channel is connected, has failed to connect, or `timeout` has passed.
[[nodiscard]] Result<void, ChannelError> wait_for_connected(const Channel& channel,
                                                           std::chrono::steady_clock::duration timeout);

}  // namespace quillset::rpc
