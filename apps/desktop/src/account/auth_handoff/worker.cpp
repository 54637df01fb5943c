#include "account/auth_handoff/worker.h"

#include <chrono>
#include <limits>
#include <optional>
#include <stop_token>
#include <string_view>

#include "account/auth_handoff/callback_page.h"
#include "account/auth_handoff/callback_request.h"
#include "account/auth_handoff/exchange.h"
#include "account/auth_handoff/pkce.h"
#include "account/auth_handoff/sign_in_url.h"
#include "quillset/base/cancellation.h"
#include "quillset/base/elapsed.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::account::auth_handoff {

namespace {

constexpr std::string_view kLogTarget = "quillset_desktop::account::auth_handoff";

// From the listener to the exchange's answer. Every resource is closed on
// the way out: the connection before the exchange, the listener when this
// returns, so before the outcome is logged and sent.
quillset::Result<ExchangeResponse, HandoffError> run_flow(const detail::WorkerLimits& limits, std::uint64_t flow_id,
                                                          const std::string& website_url,
                                                          const std::atomic<bool>& cancel,
                                                          const quillset::Sender<HandoffMessage>& sender,
                                                          quillset::EndHold& end_hold) {
  const HandoffPkce pkce = make_handoff_pkce();

  auto listener = detail::open_loopback_listener();
  if (!listener) return quillset::Unexpected(std::move(listener).error());

  if (!sender.send(OpenUrl{sign_in_url(website_url, listener->port, pkce), flow_id})) {
    return quillset::Unexpected(HandoffError::channel_closed());
  }

  const auto t_wait = std::chrono::steady_clock::now();
  if (cancel.load()) return quillset::Unexpected(HandoffError::cancelled());

  auto connection = detail::wait_for_connection(*listener, cancel, t_wait, limits);
  if (!connection) return quillset::Unexpected(std::move(connection).error());

  auto request_line = detail::read_request_line(*connection, cancel, limits);
  if (!request_line) return quillset::Unexpected(std::move(request_line).error());

  const std::optional<std::string> token = parse_callback_request(*request_line, pkce.state);
  const std::string page = render_callback_page(token ? CallbackPage::Success : CallbackPage::Failure);
  const std::string answer = std::string("HTTP/1.1 ") + (token ? "200 OK" : "400 Bad Request") +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  auto written = detail::write_all(*connection, answer);
  connection->reset();
  if (!written) return quillset::Unexpected(std::move(written).error());
  if (!token) return quillset::Unexpected(HandoffError::exchange("Callback did not include token"));

  // Past this point the service spends the callback token and issues a
  // session: a quit no longer stops the flow, it waits for it. A quit that
  // has begun already ends it here, before anything is sent.
  if (cancel.load()) return quillset::Unexpected(HandoffError::cancelled());
  auto hold = quillset::hold_the_end();
  if (!hold) return quillset::Unexpected(HandoffError::cancelled());
  end_hold = std::move(*hold);
  return exchange_callback_token(website_url, *token, pkce);
}

}  // namespace

void run_auth_handoff_worker(std::uint64_t flow_id, std::string website_url, CancelFlag cancel,
                             quillset::Sender<HandoffMessage> sender) {
  detail::run_auth_handoff_worker_with(detail::WorkerLimits{}, flow_id, std::move(website_url), std::move(cancel),
                                       std::move(sender));
}

void detail::run_auth_handoff_worker_with(const WorkerLimits& limits, std::uint64_t flow_id, std::string website_url,
                                          CancelFlag cancel, quillset::Sender<HandoffMessage> sender) {
  const auto start = std::chrono::steady_clock::now();
  QLOG_INFO(kLogTarget, "Auth handoff worker started", field("operation", "auth_handoff"), field("flow_id", flow_id),
            field("web_origin", website_url));

  // Quitting stops the flow through the same flag as a new sign-in does,
  // until the exchange is sent (see run_flow).
  std::optional<quillset::Result<ExchangeResponse, HandoffError>> outcome;
  quillset::EndHold end_hold;
  {
    const std::stop_callback on_quit(quillset::current_cancellation(), [&cancel] { cancel->store(true); });
    outcome.emplace(run_flow(limits, flow_id, website_url, *cancel, sender, end_hold));
  }
  auto& result = *outcome;

  if (result) {
    QLOG_INFO(kLogTarget, "Auth handoff worker finished", field("operation", "auth_handoff"),
              field("flow_id", flow_id), field("user_id", result->user.id), field("elapsed_ms", quillset::elapsed_ms(start)));
  } else {
    QLOG_WARN(kLogTarget, "Auth handoff worker failed", field("operation", "auth_handoff"), field("flow_id", flow_id),
              field("error", result.error().display()), field("elapsed_ms", quillset::elapsed_ms(start)));
  }
  // A receiver that is gone has nobody left to tell.
  (void)sender.send(Finished{std::move(result), flow_id, std::move(end_hold)});
}

}  // namespace quillset_desktop::account::auth_handoff
