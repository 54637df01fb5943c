// How long the connect wait takes against a peer that accepts TCP and never
// says a word (no HTTP/2 settings), with the program's channel settings and
// with gRPC's own default connect deadline. One run each: it takes seconds.
// Then how long it takes to fail against a loopback port that refuses, with
// the program's settings and with gRPC's own.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "quillset/base/testing/closed_port.h"
#include "quillset/rpc/channel.h"
#include "quillset/rpc/grpc_channel.h"

namespace {

// Accepts every connection and keeps it open without writing.
class SilentPeer {
 public:
  SilentPeer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0) {
      std::abort();
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        m_accepted.push_back(fd);
      }
    });
  }
  ~SilentPeer() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    for (const int fd : m_accepted) ::close(fd);
    ::close(m_listener);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::vector<int> m_accepted;
};

void time_connect_wait(benchmark::State& state, const quillset::rpc::Channel& channel) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = quillset::rpc::wait_for_connected(channel, std::chrono::seconds(30));
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  state.SetLabel(outcome ? "connected" : outcome.error().message);
}

void ProgramSettings(benchmark::State& state) {
  for (auto _ : state) {
    SilentPeer peer;
    auto channel = quillset::rpc::create_channel(peer.endpoint(), quillset::rpc::ChannelOptions{});
    if (!channel) std::abort();
    time_connect_wait(state, **channel);
  }
}
BENCHMARK(ProgramSettings)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same wait on a channel left to gRPC's own connect deadline.
void GrpcDefaultConnectDeadline(benchmark::State& state) {
  for (auto _ : state) {
    SilentPeer peer;
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    const quillset::rpc::Channel channel(grpc::CreateCustomChannel(
        *quillset::rpc::channel_target(peer.endpoint()), grpc::InsecureChannelCredentials(), arguments));
    time_connect_wait(state, channel);
  }
}
BENCHMARK(GrpcDefaultConnectDeadline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The program's channel to a port that answers with a reset: how soon the
// wait gives up once the connection is refused.
void ClosedPort(benchmark::State& state) {
  for (auto _ : state) {
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(quillset::testing::closed_loopback_port());
    auto channel = quillset::rpc::create_channel(endpoint, quillset::rpc::ChannelOptions{});
    if (!channel) std::abort();
    time_connect_wait(state, **channel);
  }
}
BENCHMARK(ClosedPort)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Its peer: the same refused port behind a channel with gRPC's own settings.
void ClosedPortGrpcDefaults(benchmark::State& state) {
  for (auto _ : state) {
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(quillset::testing::closed_loopback_port());
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    const quillset::rpc::Channel channel(grpc::CreateCustomChannel(
        *quillset::rpc::channel_target(endpoint), grpc::InsecureChannelCredentials(), arguments));
    time_connect_wait(state, channel);
  }
}
BENCHMARK(ClosedPortGrpcDefaults)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
