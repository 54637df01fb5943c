// Arbitrary bytes as the browser's request line and as query components.
// The first byte picks how much of the input is the flow's state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/auth_handoff/callback_request.h"
#include "quillset/base/text.h"

namespace handoff = quillset_desktop::account::auth_handoff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t state_length = data[0] % 20;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view state = rest.substr(0, state_length);
  const std::string_view line = rest.substr(std::min(state_length, rest.size()));

  const std::string decoded = handoff::form_decode_component(line);
  if (!quillset::text::is_valid_utf8(decoded)) __builtin_trap();
  if (decoded.size() > line.size() * 3) __builtin_trap();

  // The worker hands over only request lines that are valid UTF-8, but the
  // parser must hold up against anything.
  if (auto token = handoff::parse_callback_request(line, state)) {
    if (token->empty() || !quillset::text::is_valid_utf8(*token)) __builtin_trap();
  }
  if (auto token = handoff::take_callback_token(decoded)) {
    if (token->empty()) __builtin_trap();
  }
  return 0;
}
