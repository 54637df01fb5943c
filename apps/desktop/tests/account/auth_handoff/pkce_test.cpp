/*
 * Checks the PKCE values and the sign-in URL of the auth handoff. It covers how the verifier and
 * challenge are derived, using a known example; the shape of freshly generated values; the
 * unbiased draw behind each character of the state; and the percent-encoded redirect that
 * sign_in_url builds from the website base, the callback port and the PKCE values.
 */
#include "account/auth_handoff/pkce.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "account/auth_handoff/sign_in_url.h"
#include "server/website_request.h"

namespace {

namespace handoff = quillset_desktop::account::auth_handoff;

TEST(HandoffPkce, MatchesTheRfc7636Example) {
  const std::array<std::uint8_t, 32> bytes = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37, 77, 105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = handoff::detail::code_verifier_from_bytes(bytes);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(handoff::detail::code_challenge_for(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(HandoffPkce, FreshValuesHaveTheirShapes) {
  std::set<std::string> states;
  // Each of 200 fresh draws must have a 43-character URL-safe base64 verifier and a challenge
  // recomputed from it, plus a 16-character lowercase base-36 state. The set size then proves that
  // no state repeated within this run.
  for (int i = 0; i < 200; ++i) {
    const auto pkce = handoff::make_handoff_pkce();
    ASSERT_EQ(pkce.code_verifier.size(), 43U);
    ASSERT_EQ(pkce.code_challenge.size(), 43U);
    EXPECT_EQ(pkce.code_verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(pkce.code_challenge, handoff::detail::code_challenge_for(pkce.code_verifier));
    ASSERT_EQ(pkce.state.size(), 16U);
    EXPECT_EQ(pkce.state.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    states.insert(pkce.state);
  }
  EXPECT_EQ(states.size(), 200U);
}

TEST(HandoffPkce, StateIndexIsUnbiasedByWideningMultiplication) {
  struct Case {
    const char* name;
    std::deque<std::uint32_t> words;
    std::uint32_t index;
    std::size_t words_used;
  };
  // The cases expect the index to be the high half of word × 36. 0xFFFFFFFF × 36 = 36·2^32 − 36
  // has high half 35, and a low half exactly at 2^32 − 36 still uses one word; 0x80000000 × 36 has
  // high half 18. For 0x71C71C71 the high half is 15 and the low half lies in the biased zone, so
  // a second word is drawn. The high half of 0xFFFFFFFF × 36 is 35, which overflows the low half
  // and carries the index to 16. A second word of 0 adds nothing, so the index stays 15.
  const std::vector<Case> cases = {
      {"zero", {0}, 0, 1},
      {"largest word, low half on the edge", {0xFFFFFFFF}, 35, 1},
      {"middle", {0x80000000}, 18, 1},
      // 0x71c71c71 * 36 has the low half 0xffffffe4, past 2^32 - 36.
      {"biased zone, carry", {0x71C71C71, 0xFFFFFFFF}, 16, 2},
      {"biased zone, no carry", {0x71C71C71, 0}, 15, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = c.words;
    std::size_t used = 0;
    // The source hands out words in order and counts them, so each case can check how many draws
    // the index needed.
    const auto index = handoff::detail::draw_index_below_36([&] {
      ++used;
      const auto w = words.front();
      words.pop_front();
      return w;
    });
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(used, c.words_used);
  }
  std::uint32_t n = 0;
  // make_state takes the same kind of word source and must still give 16 characters.
  EXPECT_EQ(handoff::detail::make_state([&] { return (n++) * 0x0E38E38Fu; }).size(), 16U);
}

TEST(SignInUrl, EncodesTheRedirectAndIgnoresTrailingSlashes) {
  // The fields are verifier, challenge and state, in that order; only the challenge and the state
  // reach the URL.
  handoff::HandoffPkce pkce{"v", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "0123456789abcdef"};
  const std::string expected =
      "http://localhost:5173/auth/sign-in?redirect=%2Fauth%2Fdesktop%3Fport%3D41234%26code_challenge%3D"
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM%26state%3D0123456789abcdef";
  // No trailing slash, one, or several all give the same URL. The redirect path and its query are
  // encoded as a single value, so its '/', '?', '=' and '&' are all escaped.
  for (const char* base : {"http://localhost:5173", "http://localhost:5173/", "http://localhost:5173///"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(handoff::sign_in_url(base, 41234, pkce), expected);
  }
  EXPECT_EQ(quillset_desktop::server::website::website_base("https://quillset.com/a//"), "https://quillset.com/a");
  // Letters, digits and '-._~' stay as they are. A blank becomes %20, not '+', and each byte of a
  // multi-byte character is escaped on its own in uppercase hex.
  EXPECT_EQ(handoff::detail::percent_encode("a-._~ /?=&\xC3\xA9"), "a-._~%20%2F%3F%3D%26%C3%A9");
}

}  // namespace
