/*
 * Builds the one HTML page the loopback server sends back to the browser, in a success or a
 * failure variant. render_callback_page joins fixed pieces in order: an inline stylesheet, an
 * optional icon, a heading, a message and an optional closing script. The output therefore depends
 * only on the enum value. The stylesheet sets its colours through custom properties, which a
 * color-scheme media query overrides for dark mode, and it switches off the animations when the
 * user asks for reduced motion. The page loads nothing from outside itself.
 */
#include "account/auth_handoff/callback_page.h"

#include <string_view>

namespace quillset_desktop::account::auth_handoff {

namespace {

// The dark media block redefines the same custom properties as :root, so a colour added to :root
// keeps its light value in dark mode unless the block redefines it too. The arrow path starts
// fully hidden (a dash array of 20 offset by 20) and is drawn by animating the offset to 0. For
// that reason the reduced-motion block also resets stroke-dashoffset to 0: with only animation
// none, the arrow would stay invisible.
constexpr std::string_view kStyle = R"(
*,
*::before,
*::after {
  box-sizing: border-box;
}
:root {
  color-scheme: light dark;
  --callback-page-background: #f7f6f5;
  --callback-page-glow: rgba(13, 148, 136, 0.08);
  --callback-card-background: #ffffff;
  --callback-card-border: #e8e5e2;
  --callback-text: #3a3530;
  --callback-text-secondary: #716b65;
  --callback-success: #0d9488;
  --callback-shadow-ambient: rgba(60, 50, 40, 0.07);
  --callback-shadow-contact: rgba(60, 50, 40, 0.05);
}
html {
  min-height: 100%;
  background: var(--callback-page-background);
}
body {
  display: grid;
  min-height: 100vh;
  min-height: 100svh;
  margin: 0;
  padding: clamp(1rem, 4vw, 2rem);
  place-items: center;
  background: radial-gradient(circle at 50% 12%, var(--callback-page-glow), transparent 32rem), var(--callback-page-background);
  color: var(--callback-text);
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
  -webkit-font-smoothing: antialiased;
  -moz-osx-font-smoothing: grayscale;
  text-rendering: optimizeLegibility;
}
main {
  display: grid;
  width: 100%;
  place-items: center;
}
.callback-card {
  width: min(100%, 22.5rem);
  padding: 3rem 2.5rem;
  border: 1px solid var(--callback-card-border);
  border-radius: 0.75rem;
  background: var(--callback-card-background);
  box-shadow: 0 0.25rem 0.75rem var(--callback-shadow-ambient), 0 0.0625rem 0.1875rem var(--callback-shadow-contact);
  text-align: center;
  animation: callback-card-enter 320ms cubic-bezier(0.16, 1, 0.3, 1) both;
}
.callback-handoff {
  display: grid;
  width: 3.5rem;
  height: 3.5rem;
  margin: 0 auto 1.25rem;
  place-items: center;
  border-radius: 50%;
  background: var(--callback-success);
  box-shadow: inset 0 0 0 1px rgba(255, 255, 255, 0.12);
  animation: callback-handoff-enter 360ms cubic-bezier(0.16, 1, 0.3, 1) 80ms both;
}
.callback-handoff svg {
  width: 1.75rem;
  height: 1.75rem;
}
.callback-handoff path {
  stroke-dasharray: 20;
  stroke-dashoffset: 20;
  animation: callback-handoff-draw 360ms ease-out 160ms forwards;
}
h1 {
  margin: 0 0 0.5rem;
  font-size: 1.25rem;
  font-weight: 650;
  letter-spacing: -0.0125em;
  line-height: 1.25;
}
p {
  margin: 0;
  color: var(--callback-text-secondary);
  font-size: 0.875rem;
  line-height: 1.5;
}
@keyframes callback-card-enter {
  from {
    opacity: 0;
    transform: translateY(0.5rem);
  }
  to {
    opacity: 1;
    transform: translateY(0);
  }
}
@keyframes callback-handoff-enter {
  from {
    opacity: 0;
    transform: scale(0.82);
  }
  to {
    opacity: 1;
    transform: scale(1);
  }
}
@keyframes callback-handoff-draw {
  to {
    stroke-dashoffset: 0;
  }
}
@media (prefers-color-scheme: dark) {
  :root {
    --callback-page-background: #1e1d1c;
    --callback-page-glow: rgba(13, 148, 136, 0.1);
    --callback-card-background: #2a2928;
    --callback-card-border: #3d3b39;
    --callback-text: #e4e2df;
    --callback-text-secondary: #b9b5b0;
    --callback-success: #0d9488;
    --callback-shadow-ambient: rgba(0, 0, 0, 0.3);
    --callback-shadow-contact: rgba(0, 0, 0, 0.2);
  }
}
@media (max-width: 26.25rem) {
  .callback-card {
    padding: 2.5rem 1.75rem;
  }
}
@media (prefers-reduced-motion: reduce) {
  .callback-card,
  .callback-handoff,
  .callback-handoff path {
    animation: none;
  }
  .callback-handoff path {
    stroke-dashoffset: 0;
  }
}
)";

// The icon is aria-hidden, so assistive technology skips it and reads only the heading and
// message. Its stroke is fixed to white, so it sits on the success colour, which has the same
// value in both schemes.
constexpr std::string_view kIcon =
    "<div class=\"callback-handoff\" aria-hidden=\"true\">\n"
    "  <svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2.25\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\">\n"
    "    <path d=\"M5 12h14m-6-6 6 6-6 6\" />\n"
    "  </svg>\n"
    "</div>";

// The script closes the tab 1500 ms after the page loads. Only the success page carries it, so the
// failure message stays on screen.
constexpr std::string_view kCloseScript = "<script>setTimeout(function(){window.close()},1500)</script>";

}  // namespace

std::string render_callback_page(CallbackPage page) {
  // Any value other than Failure produces the success page.
  const bool failed = page == CallbackPage::Failure;
  // A failure uses role alert, so assistive technology announces it at once; a success uses the
  // politer status role.
  const std::string_view role = failed ? "alert" : "status";
  // On failure the icon is an empty view, but the indentation and newline around it are still
  // written, which leaves a blank line in the card.
  const std::string_view icon = failed ? std::string_view() : kIcon;
  const std::string_view heading = failed ? "Sign-in failed" : "Return to Quillset";
  const std::string_view message =
      failed ? "Please try signing in again from Quillset." : "Finish signing in in the app. You can close this tab.";
  const std::string_view script = failed ? std::string_view() : kCloseScript;

  // Every inserted piece is a compile-time constant, so nothing is HTML-escaped on the way in.
  std::string html;
  html += "<!DOCTYPE html>\n";
  html += "<html lang=\"en\">\n";
  html += "<head>\n";
  html += "<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  html += "<title>Quillset</title>\n";
  html += "<style>";
  html += kStyle;
  html += "</style>\n";
  html += "</head>\n";
  html += "<body>\n";
  html += "<main>\n";
  // The aria-labelledby and aria-describedby values must match the ids on the h1 and p written
  // below; renaming one means renaming the other.
  html += "  <section class=\"callback-card\" role=\"";
  html += role;
  html += "\" aria-labelledby=\"callback-title\" aria-describedby=\"callback-message\">\n";
  html += "    ";
  html += icon;
  html += "\n";
  html += "    <h1 id=\"callback-title\">";
  html += heading;
  html += "</h1>\n";
  html += "    <p id=\"callback-message\">";
  html += message;
  html += "</p>\n";
  html += "  </section>\n";
  html += "</main>\n";
  // The script comes after main, so the card is already in the document when the timer starts.
  html += script;
  html += "\n";
  html += "</body>\n";
  html += "</html>";
  return html;
}

}  // namespace quillset_desktop::account::auth_handoff
