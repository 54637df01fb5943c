/*
 * Turns a HandoffError into its one-line display text. Kinds that carry text append it after a
 * fixed prefix; the other kinds ignore the text field.
 */
#include "account/auth_handoff/handoff_error.h"

namespace quillset_desktop::account::auth_handoff {

std::string handoff_error_display(const HandoffError& error) {
  switch (error.kind) {
    case HandoffErrorKind::Cancelled:
      return "Sign-in was cancelled";
    case HandoffErrorKind::CallbackServer:
      return "Failed to start callback server: " + error.text;
    case HandoffErrorKind::TimedOut:
      return "Sign-in timed out";
    case HandoffErrorKind::ChannelClosed:
      return "Callback channel closed";
    case HandoffErrorKind::Exchange:
      return "Token exchange failed: " + error.text;
    case HandoffErrorKind::Request:
      return "Auth request failed: " + error.text;
  }
  // Reached only when kind holds a value outside the enumerators, for example one cast from a
  // stray uint8_t, and then the text is empty.
  return {};
}

std::string HandoffError::display() const { return handoff_error_display(*this); }

}  // namespace quillset_desktop::account::auth_handoff
