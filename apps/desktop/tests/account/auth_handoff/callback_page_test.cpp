/*
 * Pins the HTML of the sign-in callback page as text. The success and failure variants must share
 * one template and one style sheet and differ only in the success page's icon block and its
 * auto-closing script. The helpers split a page into lines, count substrings and cut out the style
 * sheet, so that the template lines, the insertions and the CSS rules are each checked on their
 * own.
 */
#include "account/auth_handoff/callback_page.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

namespace handoff = quillset_desktop::account::auth_handoff;

// A trailing newline yields a final empty element, so "a\nb\n" gives {"a", "b", ""}; on the last
// pass end is npos, and substr takes the rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // Searching again from at + 1 counts overlapping matches too.
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The result runs from "<style>" up to, but not including, "</style>"; it assumes the page
// contains both tags.
std::string style_of(const std::string& page) {
  const auto open = page.find("<style>");
  const auto close = page.find("</style>");
  return page.substr(open, close - open);
}

TEST(CallbackPage, TemplateLines) {
  const std::string success = handoff::render_callback_page(handoff::CallbackPage::Success);
  const std::string failure = handoff::render_callback_page(handoff::CallbackPage::Failure);

  // rfind with position 0 can only match at the start, so comparing its result to 0 tests that the
  // page begins with this prefix.
  EXPECT_EQ(success.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Quillset</title>\n<style>\n",
                          0),
            0U);
  const std::string success_tail =
      "\n</style>\n</head>\n<body>\n<main>\n"
      "  <section class=\"callback-card\" role=\"status\" aria-labelledby=\"callback-title\" "
      "aria-describedby=\"callback-message\">\n"
      "    <div class=\"callback-handoff\" aria-hidden=\"true\">\n"
      "  <svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2.25\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\">\n"
      "    <path d=\"M5 12h14m-6-6 6 6-6 6\" />\n"
      "  </svg>\n"
      "</div>\n"
      "    <h1 id=\"callback-title\">Return to Quillset</h1>\n"
      "    <p id=\"callback-message\">Finish signing in in the app. You can close this tab.</p>\n"
      "  </section>\n</main>\n"
      "<script>setTimeout(function(){window.close()},1500)</script>\n"
      "</body>\n</html>";
  const std::string failure_tail =
      "\n</style>\n</head>\n<body>\n<main>\n"
      "  <section class=\"callback-card\" role=\"alert\" aria-labelledby=\"callback-title\" "
      "aria-describedby=\"callback-message\">\n"
      "    \n"
      "    <h1 id=\"callback-title\">Sign-in failed</h1>\n"
      "    <p id=\"callback-message\">Please try signing in again from Quillset.</p>\n"
      "  </section>\n</main>\n"
      "\n"
      "</body>\n</html>";
  // These guards stop the test before substr gets a start past the end, which would throw.
  ASSERT_GE(success.size(), success_tail.size());
  EXPECT_EQ(success.substr(success.size() - success_tail.size()), success_tail);
  ASSERT_GE(failure.size(), failure_tail.size());
  EXPECT_EQ(failure.substr(failure.size() - failure_tail.size()), failure_tail);

  // 20 template lines; the icon block adds four more to the success page.
  EXPECT_EQ(lines_of(failure).size() - lines_of(style_of(failure)).size() + 1, 20U);
  // The success page's icon block takes five lines where the failure page has one blank indented
  // line, while its script line replaces the failure page's empty line.
  EXPECT_EQ(lines_of(success).size(), lines_of(failure).size() + 4);
}

TEST(CallbackPage, VariantsDifferOnlyInTheirInsertions) {
  const std::string success = handoff::render_callback_page(handoff::CallbackPage::Success);
  const std::string failure = handoff::render_callback_page(handoff::CallbackPage::Failure);
  EXPECT_EQ(style_of(success), style_of(failure));
  EXPECT_EQ(count(success, "<script"), 1U);
  EXPECT_EQ(count(success, "<svg"), 1U);
  EXPECT_EQ(count(failure, "<script"), 0U);
  EXPECT_EQ(count(failure, "<svg"), 0U);
  // A second render must produce the same text, so the page must not vary between calls.
  EXPECT_EQ(success, handoff::render_callback_page(handoff::CallbackPage::Success));
  EXPECT_NE(success.back(), '\n');
  EXPECT_EQ(success.substr(success.size() - 7), "</html>");
}

// The style sheet is taken from the failure page; the other test shows that both pages carry the
// same one.
TEST(CallbackPage, StyleSheetCarriesTheAppearanceRules) {
  const std::string style = style_of(handoff::render_callback_page(handoff::CallbackPage::Failure));
  EXPECT_EQ(style.substr(0, 8), "<style>\n");
  EXPECT_EQ(style.back(), '\n');
  const std::vector<std::string> pieces = {
      "box-sizing: border-box", "color-scheme: light dark", "--callback-page-background: #f7f6f5",
      "--callback-success: #0d9488", "min-height: 100vh;\n  min-height: 100svh",
      "clamp(1rem, 4vw, 2rem)", "circle at 50% 12%", "transparent 32rem",
      "-apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif", "min(100%, 22.5rem)", "padding: 3rem 2.5rem",
      "border-radius: 0.75rem", "callback-card-enter 320ms cubic-bezier(0.16, 1, 0.3, 1) both",
      "margin: 0 auto 1.25rem", "rgba(255, 255, 255, 0.12)",
      "callback-handoff-enter 360ms cubic-bezier(0.16, 1, 0.3, 1) 80ms both", "stroke-dasharray: 20",
      "callback-handoff-draw 360ms ease-out 160ms forwards", "font-weight: 650", "letter-spacing: -0.0125em",
      "@media (prefers-color-scheme: dark)", "--callback-page-background: #1e1d1c",
      "--callback-card-background: #2a2928", "--callback-shadow-ambient: rgba(0, 0, 0, 0.3)",
      "@media (max-width: 26.25rem)", "padding: 2.5rem 1.75rem", "@media (prefers-reduced-motion: reduce)",
      "animation: none"};
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece);
    EXPECT_NE(style.find(piece), std::string::npos);
  }
  // Dark values come after the light ones, the reduced-motion rules last.
  EXPECT_LT(style.find("#f7f6f5"), style.find("#1e1d1c"));
  EXPECT_LT(style.find("prefers-color-scheme"), style.find("max-width: 26.25rem"));
  EXPECT_LT(style.find("max-width: 26.25rem"), style.find("prefers-reduced-motion"));
}

}  // namespace
