#pragma once
// The gRPC side of a Channel: for this layer's own sources, its tests and
// benchmarks and test support, which speak to gRPC directly. The program
// never includes it (its modules cannot include gRPC's headers at all).

#include <memory>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include "quillset/rpc/channel.h"

namespace quillset::rpc {

class Channel {
 public:
  explicit Channel(std::shared_ptr<grpc::Channel> channel) : m_channel(std::move(channel)) {}

  const std::shared_ptr<grpc::Channel>& grpc_channel() const { return m_channel; }

 private:
  std::shared_ptr<grpc::Channel> m_channel;
};

// The gRPC channel arguments for `options`.
[[nodiscard]] grpc::ChannelArguments channel_arguments(const ChannelOptions& options);

}  // namespace quillset::rpc
