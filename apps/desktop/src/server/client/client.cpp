#include "server/client/client.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "quillset/base/cancellation.h"
#include "quillset/base/elapsed.h"
#include "quillset/logging/log.h"
#include "quillset/proto/subscription_summary_decoder.h"
#include "quillset/rpc/channel.h"
#include "quillset/rpc/log_forwarding.h"
#include "quillset/rpc/metadata.h"
#include "quillset/rpc/unary_call.h"

namespace quillset_desktop::server::client {
namespace {

using quillset::Unexpected;
using Channel = std::shared_ptr<quillset::rpc::Channel>;

constexpr std::string_view kFetchOperation = "server_account_status_fetch";
constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

ServerClientError make_error(ServerClientErrorKind kind, std::string message, bool retryable) {
  return ServerClientError{std::move(kind), std::move(message), retryable, std::nullopt, std::nullopt};
}

ServerClientError poisoned_lock() { return make_error(ServerClientErrorKind::runtime(), std::string(kPoisonedLock), true); }

ServerClientError from_channel_error(const quillset::rpc::ChannelError& error) {
  switch (error.kind) {
    case quillset::rpc::ChannelError::Kind::InvalidEndpoint:
    case quillset::rpc::ChannelError::Kind::Tls:
      return make_error(ServerClientErrorKind::endpoint(), error.message, false);
    case quillset::rpc::ChannelError::Kind::Connect:
    case quillset::rpc::ChannelError::Kind::ConnectTimeout:
      return make_error(ServerClientErrorKind::transport(), error.message, true);
  }
  return make_error(ServerClientErrorKind::transport(), error.message, true);
}

ServerClientError from_status(GrpcCode code, std::string message) {
  return make_error(ServerClientErrorKind::grpc(code, std::string(kGetAccountStatusOperation)), std::move(message),
                    is_retryable_grpc_code(code));
}

// One call of get_account_status: the attempt loop, driven by continuations
// that run one after another on `executor` (the runtime's workers, or the
// thread waiting in block_on). Nothing here waits: the connect wait runs on a
// blocking thread of the runtime, the call completes through gRPC's callback,
// which the rpc layer hands to `executor`, and the retry delay is a runtime
// timer.
class AccountStatusFetch : public std::enable_shared_from_this<AccountStatusFetch> {
 public:
  AccountStatusFetch(store::ServerStore server, std::string token, std::string reason,
                     quillset::runtime::Runtime::Executor executor, std::function<void(AccountStatusResult)> done)
      : m_server(std::move(server)),
        m_token(std::move(token)),
        m_token_kept_out_of_logs(m_token),
        m_reason(std::move(reason)),
        m_executor(std::move(executor)),
        m_done(std::move(done)) {}

  void start_attempt() {
    if (m_finished) return;
    // Get a channel: the cached one, or a new one that is connected first.
    Channel cached;
    bool poisoned = false;
    {
      auto slot = m_server.channel_cache->lock();
      poisoned = slot.poisoned();
      if (!poisoned) cached = *slot;
    }
    // The lock is released before anything else happens: the failure path
    // resets the cache, which takes the lock again.
    if (poisoned) return attempt_failed(poisoned_lock());
    if (cached) return call(std::move(cached));

    quillset::rpc::ChannelOptions options;
    // Exactly these eight bytes: a scheme written in capitals gets no TLS.
    options.use_tls = m_server.api_endpoint.starts_with("https://");
    options.keepalive_interval = kKeepAliveInterval;
    options.keepalive_timeout = kKeepAliveTimeout;
    options.connect_timeout = kConnectTimeout;
    quillset::Result<Channel, quillset::rpc::ChannelError> created =
        quillset::rpc::create_channel(m_server.api_endpoint, options);
    if (!created) return attempt_failed(from_channel_error(created.error()));

    Channel channel = std::move(created).value();
    auto self = shared_from_this();
    quillset::Result<void, quillset::runtime::RuntimeError> spawned =
        m_server.runtime->spawn_blocking([self, channel] {
          quillset::Result<void, quillset::rpc::ChannelError> connected =
              quillset::rpc::wait_for_connected(*channel, kConnectTimeout);
          self->m_executor([self, channel, connected = std::move(connected)] { self->connected(channel, connected); });
        });
    if (!spawned) {
      return attempt_failed(make_error(ServerClientErrorKind::runtime(), spawned.error().message, true));
    }
  }

  // The work this fetch runs for was cancelled (the program quits): a call
  // in flight is cancelled too, and the fetch ends now with Cancelled,
  // whatever still comes back later.
  void cancel() {
    if (m_finished) return;
    m_call.cancel();
    finish(Unexpected(make_error(ServerClientErrorKind::cancelled(), "the account status fetch was cancelled", false)));
  }

 private:
  void connected(const Channel& channel, const quillset::Result<void, quillset::rpc::ChannelError>& outcome) {
    if (m_finished) return;
    if (!outcome) return attempt_failed(from_channel_error(outcome.error()));
    bool poisoned = false;
    {
      auto slot = m_server.channel_cache->lock();
      poisoned = slot.poisoned();
      // A channel another call stored meanwhile is dropped; calls that hold it keep it.
      if (!poisoned) *slot = channel;
    }
    if (poisoned) return attempt_failed(poisoned_lock());
    QLOG_INFO(kLogTarget, "Opened Quillset server channel", field("operation", "server_channel_open"),
              display_field("endpoint", m_server.api_endpoint),
              field("endpoint_source", store::endpoint_source_label(m_server.endpoint_source)));
    call(channel);
  }

  void call(const Channel& channel) {
    std::string authorization = "Bearer " + m_token;
    if (!quillset::rpc::is_sendable_metadata_value(authorization)) {
      return attempt_failed(
          make_error(ServerClientErrorKind::contract(), std::string(quillset::rpc::kInvalidMetadataValue), false));
    }
    quillset::rpc::UnaryRequest request;
    request.method = std::string(kGetAccountStatusMethod);
    request.payload = quillset::v1::GetAccountStatusRequest().SerializeAsString();
    request.metadata.emplace_back("authorization", std::move(authorization));
    request.deadline = std::chrono::system_clock::now() + kRequestTimeout;
    // The end comes back onto our executor: gRPC's callback thread is not
    // ours to hold, and this fetch must not be released there.
    m_call = quillset::rpc::start_unary_call(*channel, std::move(request), m_executor,
                                             [self = shared_from_this()](quillset::rpc::UnaryOutcome outcome) {
                                               self->called(std::move(outcome));
                                             });
  }

  void called(quillset::rpc::UnaryOutcome outcome) {
    if (m_finished) return;
    if (!outcome) {
      quillset::rpc::CallFailure failure = std::move(outcome).error();
      return attempt_failed(from_status(grpc_code_from_value(failure.code), std::move(failure.message)));
    }
    // A reply that does not decode ends the call as gRPC's own failure to
    // deserialise one would: Internal, with what was wrong.
    quillset::Result<quillset::v1::SubscriptionSummary, quillset::proto::DecodeError> summary =
        quillset::proto::decode_subscription_summary(*outcome);
    if (!summary) return attempt_failed(from_status(GrpcCode::Internal, std::move(summary).error().description));
    AccountStatusResult checked = account_status_from_summary(*summary);
    if (!checked) return attempt_failed(std::move(checked).error());
    finish(std::move(checked));
  }

  void attempt_failed(ServerClientError error) {
    if (m_attempt >= kMaxAttempts - 1 || !error.retryable) {
      reset_server_channel(m_server, kResetAfterLastAttempt, error);
      return finish(Unexpected(std::move(error)));
    }
    reset_server_channel(m_server, kResetBeforeRetry, error);
    const auto delay = kFirstRetryDelay * (1u << m_attempt);
    ++m_attempt;
    QLOG_WARN(kLogTarget, "Retrying Quillset account status fetch", field("operation", kFetchOperation),
              field("reason", m_reason), display_field("endpoint", m_server.api_endpoint),
              field("retry_count", static_cast<std::uint32_t>(m_attempt)),
              field("delay_ms", static_cast<std::uint64_t>(delay.count())), display_field("error", error));
    auto self = shared_from_this();
    m_server.runtime->spawn_after(delay, [self] { self->m_executor([self] { self->start_attempt(); }); });
  }

  void finish(AccountStatusResult result) {
    m_finished = true;
    std::function<void(AccountStatusResult)> done = std::move(m_done);
    done(std::move(result));
  }

  store::ServerStore m_server;
  std::string m_token;
  // gRPC's traces, when turned on, print the metadata and the bytes written.
  quillset::rpc::SecretScope m_token_kept_out_of_logs;
  std::string m_reason;
  quillset::runtime::Runtime::Executor m_executor;
  std::function<void(AccountStatusResult)> m_done;
  std::uint32_t m_attempt = 0;
  quillset::rpc::CallCanceller m_call;
  bool m_finished = false;  // touched on the executor only
};

}  // namespace

AccountStatusResult fetch_account_status_blocking(const store::ServerStore& server, std::string token,
                                                  std::string_view reason) {
  const auto start = std::chrono::steady_clock::now();
  QLOG_INFO(kLogTarget, "Fetching Quillset account status", field("operation", kFetchOperation),
            field("reason", reason), display_field("endpoint", server.api_endpoint),
            field("endpoint_source", store::endpoint_source_label(server.endpoint_source)));

  // The attempt loop runs its steps on this thread while it waits; the
  // runtime carries the connection, the timers and the blocking connect.
  // Registered before the first attempt and gone once the result is in: a
  // cancellation of the work this runs for reaches the fetch on this thread.
  std::optional<std::stop_callback<std::function<void()>>> on_cancel;
  AccountStatusResult result = server.runtime->block_on<AccountStatusResult>(
      [&server, &token, &on_cancel, reason](quillset::runtime::Runtime::Executor on_caller,
                                            std::function<void(AccountStatusResult)> done) {
        auto fetch = std::make_shared<AccountStatusFetch>(server, std::move(token), std::string(reason), on_caller,
                                                          std::move(done));
        on_cancel.emplace(quillset::current_cancellation(),
                          [weak = std::weak_ptr<AccountStatusFetch>(fetch), on_caller] {
                            on_caller([weak] {
                              if (auto cancelled = weak.lock()) cancelled->cancel();
                            });
                          });
        fetch->start_attempt();
      });
  on_cancel.reset();

  const std::uint64_t elapsed_ms = quillset::elapsed_ms(start);
  if (result) {
    QLOG_INFO(kLogTarget, "Fetched Quillset account status", field("operation", kFetchOperation),
              field("reason", reason), display_field("endpoint", server.api_endpoint),
              field("plan", account_plan_label(result->plan)), field("elapsed_ms", elapsed_ms));
  } else {
    QLOG_WARN(kLogTarget, "Quillset account status fetch failed", field("operation", kFetchOperation),
              field("reason", reason), display_field("endpoint", server.api_endpoint),
              display_field("error", result.error()), field("retryable", result.error().retryable),
              field("elapsed_ms", elapsed_ms));
  }
  return result;
}

void reset_server_channel(const store::ServerStore& server, std::string_view reason, const ServerClientError& error) {
  if (!error.retryable) return;
  auto slot = server.channel_cache->lock();
  if (slot.poisoned()) {
    QLOG_WARN(kLogTarget, "Could not drop cached Quillset server channel", field("operation", "server_channel_reset"),
              field("reason", reason), display_field("endpoint", server.api_endpoint),
              field("endpoint_source", store::endpoint_source_label(server.endpoint_source)),
              display_field("error", error));
    return;
  }
  Channel dropped = std::exchange(*slot, nullptr);
  if (!dropped) return;
  dropped.reset();
  QLOG_INFO(kLogTarget, "Dropped cached Quillset server channel after retryable error",
            field("operation", "server_channel_reset"), field("reason", reason),
            display_field("endpoint", server.api_endpoint),
            field("endpoint_source", store::endpoint_source_label(server.endpoint_source)),
            display_field("error", error));
}

}  // namespace quillset_desktop::server::client
