/*
 * Gives each saved-token lookup state its lowercase log label, and logs a value outside the three
 * named states as "unknown".
 */
#include "account/saved_session.h"

namespace quillset_desktop::account::saved_session {

std::string_view session_token_state_label(SessionTokenState state) {
  switch (state) {
    case SessionTokenState::Missing:
      return "missing";
    case SessionTokenState::Available:
      return "available";
    case SessionTokenState::Unavailable:
      return "unavailable";
  }
  return "unknown";
}

}  // namespace quillset_desktop::account::saved_session
