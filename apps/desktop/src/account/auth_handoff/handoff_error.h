#pragma once
// Why one browser sign-in flow ended without a session. The display text is
// what the failure event logs and what the account store shows as the
// sign-in failure message.

#include <cstdint>
#include <string>

namespace quillset_desktop::account::auth_handoff {

enum class HandoffErrorKind : std::uint8_t {
  Cancelled = 0,
  CallbackServer = 1,  // carries the operating system's error text
  TimedOut = 2,
  ChannelClosed = 3,
  Exchange = 4,        // carries what was wrong with the callback or the answer
  Request = 5,         // carries the HTTPS client's error text
};

struct HandoffError {
  HandoffErrorKind kind = HandoffErrorKind::Cancelled;
  std::string text;  // empty for the kinds that carry none

  static HandoffError cancelled() { return {HandoffErrorKind::Cancelled, {}}; }
  static HandoffError callback_server(std::string text) { return {HandoffErrorKind::CallbackServer, std::move(text)}; }
  static HandoffError timed_out() { return {HandoffErrorKind::TimedOut, {}}; }
  static HandoffError channel_closed() { return {HandoffErrorKind::ChannelClosed, {}}; }
  static HandoffError exchange(std::string text) { return {HandoffErrorKind::Exchange, std::move(text)}; }
  static HandoffError request(std::string text) { return {HandoffErrorKind::Request, std::move(text)}; }

  std::string display() const;

  friend bool operator==(const HandoffError&, const HandoffError&) = default;
};

std::string handoff_error_display(const HandoffError& error);

}  // namespace quillset_desktop::account::auth_handoff
