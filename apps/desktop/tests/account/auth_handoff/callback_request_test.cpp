/*
 * Table-driven checks of the three parsing steps behind the browser's callback.
 * form_decode_component turns '+' into a blank, decodes well-formed percent escapes, keeps
 * malformed ones as typed, and replaces decoded bytes that do not form valid UTF-8.
 * take_callback_token trims white space at both ends, non-ASCII included, and yields nothing when
 * nothing is left. parse_callback_request takes a whole request line and the flow's state and
 * returns the token only for the exact /callback path with an acceptable state. Each case runs
 * under SCOPED_TRACE so a failure names its input.
 */
#include "account/auth_handoff/callback_request.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace handoff = quillset_desktop::account::auth_handoff;

TEST(FormDecodeComponent, DecodesPlusAndPercentLeavingTheRest) {
  struct Case {
    std::string input;
    std::string decoded;
  };
  // Malformed escapes such as '%zz', a lone '%' or a '%' with one hex digit stay literally.
  // Decoding comes before the UTF-8 check, so '%FF' becomes one replacement sequence and a cut-off
  // multi-byte start such as '%e9%80' collapses into one. A following well-formed byte such as
  // '%41' still survives as 'A'. The three-byte '%ED%A0%80' gets one replacement per byte, while a
  // valid four-byte sequence passes through unchanged.
  const std::vector<Case> cases = {
      {"%zz", "%zz"},
      {"a%4", "a%4"},
      {"100%", "100%"},
      {"%41", "A"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%\xC3\xA9x%41", "%\xC3\xA9xA"},
      {"a+b%2Bc", "a b+c"},
      {"%e9%80", "\xEF\xBF\xBD"},
      {"%e9%41", "\xEF\xBF\xBD" "A"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%", "%"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(handoff::form_decode_component(c.input), c.decoded);
  }
}

TEST(TakeCallbackToken, TrimsUnicodeWhiteSpace) {
  // Only the ends are trimmed, so inner blanks survive. A string made only of blanks, ASCII or
  // not, counts as no token, just like an empty one.
  EXPECT_EQ(handoff::take_callback_token(" \t abc\xE2\x80\x83"), "abc");
  EXPECT_EQ(handoff::take_callback_token("a b"), "a b");
  EXPECT_EQ(handoff::take_callback_token(" \xC2\xA0 "), std::nullopt);
  EXPECT_EQ(handoff::take_callback_token(""), std::nullopt);
}

TEST(ParseCallbackRequest, FindsTheTokenOfThisFlow) {
  const std::string state = "s1s2s3s4s5s6s7s8";
  struct Case {
    std::string line;
    std::optional<std::string> token;
  };
  // A state parameter, when present, must equal the flow's state, and a second differing one
  // rejects the line even after a matching one; with no state at all the token is accepted. Keys
  // are form-decoded, so '%74oken' counts as token, but the path is compared raw and
  // case-sensitively, so '/%63allback', '/Callback' and '/callback/' all miss. The method is not
  // checked and the version may be absent. Tabs, a trailing carriage return and a non-ASCII space
  // separate like blanks, and when token repeats the last value wins.
  const std::vector<Case> cases = {
      {"GET /callback?token=abc HTTP/1.1", "abc"},
      {"GET /callback?token=+abc%20 HTTP/1.1\r", "abc"},
      {"GET /callback?token=a&token=b HTTP/1.1", "b"},
      {"POST /callback?token=abc HTTP/1.0", "abc"},
      {"GET /callback?token=abc&state=" + state + " HTTP/1.1", "abc"},
      {"GET /callback?%74oken=abc&other&=x&x= HTTP/1.1", "abc"},
      {"GET\t\t/callback?token=abc\xE2\x80\x83HTTP/1.1", "abc"},
      {"GET /callback?token=abc", "abc"},
      {"GET /callback?state=x&token=abc HTTP/1.1", std::nullopt},
      {"GET /callback?state=&token=abc HTTP/1.1", std::nullopt},
      {"GET /callback?token=abc&state=" + state + "&state=y HTTP/1.1", std::nullopt},
      {"GET /callback HTTP/1.1", std::nullopt},
      {"GET /callback? HTTP/1.1", std::nullopt},
      {"GET /callback?token= HTTP/1.1", std::nullopt},
      {"GET /callback?token=%20 HTTP/1.1", std::nullopt},
      {"GET /other?token=abc HTTP/1.1", std::nullopt},
      {"GET /callback/?token=abc HTTP/1.1", std::nullopt},
      {"GET /Callback?token=abc HTTP/1.1", std::nullopt},
      {"GET /%63allback?token=abc HTTP/1.1", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(handoff::parse_callback_request(c.line, state), c.token);
  }
}

}  // namespace
