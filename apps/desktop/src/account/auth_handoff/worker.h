#pragma once
// The sign-in handoff worker: one browser sign-in flow from start to end on a
// background thread. It makes the flow's PKCE values, listens on a loopback
// port, sends the sign-in URL for the browser, takes the callback token from
// the browser's request, exchanges it for the session and sends the outcome.
// The cancel flag and the channel are the only ways in while it runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "account/auth_handoff/exchange_response.h"
#include "account/auth_handoff/handoff_error.h"
#include "account/auth_handoff/loopback.h"
#include "quillset/base/cancellation.h"
#include "quillset/base/channel.h"
#include "quillset/base/result.h"

namespace quillset_desktop::account::auth_handoff {

// The sign-in page to open in the browser; sent once the listener is ready.
struct OpenUrl {
  std::string url;
  std::uint64_t flow_id = 0;
};

// The run's last message: the session token and the user, or the failure.
struct Finished {
  quillset::Result<ExchangeResponse, HandoffError> result;
  std::uint64_t flow_id = 0;
  // Once the exchange was sent: the application's end waits until whoever
  // takes the message has handed the session on (to its keyring write), or
  // dropped it.
  quillset::EndHold end_hold;
};

using HandoffMessage = std::variant<OpenUrl, Finished>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Blocks for the whole flow (up to about 300 s of waiting, 2 s of reading and
// 30 s of exchange); its result travels as the `Finished` message. Sends at
// most one `OpenUrl` and exactly one `Finished`, in that order. Cancelled
// (the flag, or the work's cancellation) until it sends the exchange; from
// then on the service has issued a session that exists nowhere else, so the
// worker holds its runner's end (quillset/base/cancellation.h) and the hold
// travels with `Finished`.
void run_auth_handoff_worker(std::uint64_t flow_id, std::string website_url, CancelFlag cancel,
                             quillset::Sender<HandoffMessage> sender);

namespace detail {
// The worker with other time limits, for tests of the waiting paths.
void run_auth_handoff_worker_with(const WorkerLimits& limits, std::uint64_t flow_id, std::string website_url,
                                  CancelFlag cancel, quillset::Sender<HandoffMessage> sender);
}  // namespace detail

}  // namespace quillset_desktop::account::auth_handoff
