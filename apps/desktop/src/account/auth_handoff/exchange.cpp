/*
 * Performs the code exchange. It POSTs a JSON body holding the callback token, the state and the
 * code verifier to the website's exchange path, then decodes an ExchangeResponse from a 2xx
 * answer. Failures reported by the HTTPS client become Request errors. Other statuses and
 * undecodable bodies become Exchange errors that carry the status, its reason phrase and the body
 * text.
 */
#include "account/auth_handoff/exchange.h"

#include "quillset/base/text.h"
#include "quillset/http/client.h"
#include "quillset/http/status.h"
#include "quillset/json/reader.h"
#include "quillset/json/writer.h"
#include "server/website_request.h"

namespace quillset_desktop::account::auth_handoff {

quillset::Result<ExchangeResponse, HandoffError> exchange_callback_token(std::string_view website_url,
                                                                       const std::string& callback_token,
                                                                       const HandoffPkce& pkce) {
  quillset::http::Request request =
      server::website::website_request(quillset::http::Method::Post, website_url, kExchangePath);
  // The JSON keys token, state and code_verifier are the names this body carries, so changing any
  // of them changes what the website receives.
  server::website::set_json_body(request, quillset::json::ObjectWriter()
                                              .add("token", callback_token)
                                              .add("state", pkce.state)
                                              .add("code_verifier", pkce.code_verifier)
                                              .to_indented_string());

  quillset::http::ClientOptions options = server::website::website_client_options();
  // The body holds the callback token and the PKCE verifier: they go to the
  // website that was asked and nowhere else, so a redirect is an answer here.
  options.redirects = quillset::http::Redirects::None;
  auto sent = quillset::http::Client(options).send(request);
  if (!sent) return quillset::Unexpected(HandoffError::request(sent.error().display()));
  quillset::http::Response& response = *sent;

  const std::uint16_t status = response.status();
  // With redirects turned off, a 3xx answer also arrives here and is reported as an Exchange
  // failure with its status.
  if (status < 200 || status > 299) {
    auto body = response.read_to_end();
    // The resulting message reads, for example, "Server returned 403 Forbidden: <body>". A body
    // that cannot be read is replaced by a fixed placeholder.
    const std::string text = body ? quillset::text::to_utf8_lossy(*body) : std::string("Failed to read response body");
    const std::string reason(quillset::http::reason_phrase(status).value_or("<unknown status code>"));
    return quillset::Unexpected(
        HandoffError::exchange("Server returned " + std::to_string(status) + " " + reason + ": " + text));
  }

  // The JSON is read straight from the response stream, and missing or mistyped fields fail here
  // as Exchange errors.
  auto decoded = quillset::json::read_stream<ExchangeResponse>(response);
  if (!decoded) return quillset::Unexpected(HandoffError::exchange(decoded.error().display()));
  return std::move(decoded).value();
}

}  // namespace quillset_desktop::account::auth_handoff
