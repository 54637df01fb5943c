// Round-trip time of one account-status fetch on an established channel
// against a local gRPC server, next to a bare grpc++ unary call of the same
// method on the same channel, and the share the client adds on top.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "quillset/v1/quillset.grpc.pb.h"
#include "quillset/rpc/grpc_channel.h"
#include "quillset/rpc/testing/scripted_server.h"
#include "server/client/client.h"
#include "server/store.h"

namespace {

using namespace quillset_desktop::server;

struct Setup {
  Setup() {
    quillset::v1::SubscriptionSummary summary;
    summary.set_plan(quillset::v1::PLAN_PRO);
    summary.set_status(quillset::v1::SUBSCRIPTION_STATUS_ACTIVE);
    summary.set_context_refill_amount(25);
    summary.set_context_refill_cap(100);
    quillset::rpc::testing::ScriptedReply reply;
    reply.payload = summary.SerializeAsString();
    server.set_default(reply);
    store = store::make_server_store(store::server_config_from_endpoint(server.endpoint(), store::EndpointSource::Environment),
                                     std::move(store::create_server_runtime()).value());
    // The first fetch opens the channel that every later one reuses.
    if (!client::fetch_account_status_blocking(store, "bench-token", "retry")) std::abort();
    channel = (*store.channel_cache->lock())->grpc_channel();
    stub = quillset::v1::QuillsetService::NewStub(channel);
  }

  bool fetch() { return client::fetch_account_status_blocking(store, "bench-token", "retry").has_value(); }

  // The same call made directly with the generated stub, blocking the caller.
  bool bare_call() {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    context.AddMetadata("authorization", "Bearer bench-token");
    quillset::v1::GetAccountStatusRequest request;
    quillset::v1::SubscriptionSummary reply;
    return stub->GetAccountStatus(&context, request, &reply).ok();
  }

  // The same call through gRPC's callback interface, waited for: the shape of
  // the client's own call without its runtime and checks.
  bool bare_callback_call() {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    context.AddMetadata("authorization", "Bearer bench-token");
    quillset::v1::GetAccountStatusRequest request;
    quillset::v1::SubscriptionSummary reply;
    std::promise<bool> done;
    stub->async()->GetAccountStatus(&context, &request, &reply, [&](grpc::Status status) { done.set_value(status.ok()); });
    return done.get_future().get();
  }

  quillset::rpc::testing::ScriptedServer server;
  store::ServerStore store;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<quillset::v1::QuillsetService::Stub> stub;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_FetchAccountStatus(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setup().fetch());
}
BENCHMARK(BM_FetchAccountStatus)->UseRealTime();

void BM_BareUnaryCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setup().bare_call());
}
BENCHMARK(BM_BareUnaryCall)->UseRealTime();

void BM_BareCallbackCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setup().bare_callback_call());
}
BENCHMARK(BM_BareCallbackCall)->UseRealTime();

// Median time of one call, measured in interleaved rounds so that both sides
// see the same machine load.
template <class Call>
double median_us(Call call, int calls) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) std::abort();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  constexpr int kRounds = 5;
  constexpr int kCalls = 1000;
  std::vector<double> fetch, bare, callback;
  for (int round = 0; round < kRounds; ++round) {
    fetch.push_back(median_us([] { return setup().fetch(); }, kCalls));
    bare.push_back(median_us([] { return setup().bare_call(); }, kCalls));
    callback.push_back(median_us([] { return setup().bare_callback_call(); }, kCalls));
  }
  auto mid = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double f = mid(fetch), b = mid(bare), c = mid(callback);
  std::printf("\nmedian per call: fetch %.1f us, bare blocking call %.1f us, bare callback call %.1f us\n", f, b, c);
  std::printf("client adds %.1f %% over the bare blocking call, %.1f %% over the bare callback call\n",
              (f / b - 1.0) * 100.0, (f / c - 1.0) * 100.0);
  benchmark::Shutdown();
  return 0;
}
