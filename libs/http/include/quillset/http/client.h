#pragma once
// A blocking HTTP(S) client for one request at a time, used from background
// threads: an overall time-out, up to 10 redirects, answers with a status from
// 400 to 599 reported as errors that carry the status, and a body read as a
// stream with a byte limit. Proxies come from the standard environment
// variables; TLS peers are always verified.
//
// What a request carries stays with the origin (scheme, host, port) it was
// sent to: a redirect to another origin, an https-to-http one included, drops
// the Authorization and Cookie headers, and a request with a body is never
// re-sent there (its redirect answer is returned instead). A request whose
// secrets must not leave the first answer at all sets `Redirects::None`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/base/result.h"

namespace quillset::http {

inline constexpr std::size_t kDefaultBodyLimit = 10 * 1024 * 1024;

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  // Sent with `content_type` as its Content-Type when present.
  std::optional<std::string> body;
  std::string content_type;
};

enum class ErrorKind {
  Request,    // the request could not be built (bad header value, ...)
  Transport,  // no answer: name lookup, connection, TLS, time-out, redirects
  Status,     // an answer with a status from 400 to 599
  Body,       // the answer's body could not be read or exceeded the limit
};

// Texts never contain request header values: a token in a header stays out of logs.
class Error {
 public:
  Error(ErrorKind kind, std::string message, std::optional<std::uint16_t> status = std::nullopt)
      : m_kind(kind), m_message(std::move(message)), m_status(status) {}

  ErrorKind kind() const { return m_kind; }
  // Set for ErrorKind::Status.
  std::optional<std::uint16_t> status() const { return m_status; }
  const std::string& display() const { return m_message; }

 private:
  ErrorKind m_kind;
  std::string m_message;
  std::optional<std::uint16_t> m_status;
};

enum class Redirects {
  Follow,  // 301, 302, 303, 307 and 308 with a Location, up to `max_redirects`
  None,    // every 3xx is returned as the answer
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30'000};  // the whole request, redirects and body included
  std::size_t body_limit = kDefaultBodyLimit;
  long max_redirects = 10;
  Redirects redirects = Redirects::Follow;
};

// Where a redirect answer leads, and what the request sent there carries.
struct RedirectHop {
  Method method = Method::Get;
  bool keeps_body = false;         // false: sent without the body and its Content-Type
  bool keeps_credentials = false;  // false: sent without Authorization and Cookie
};

// The hop after an answer with `status` whose Location resolved to `location`,
// for a request first sent to `first_url` with `method` (and a body when
// `has_body`); nullopt when the request is not to be re-sent there.
[[nodiscard]] std::optional<RedirectHop> redirect_hop(std::string_view first_url, Method method, bool has_body,
                                                      std::uint16_t status, std::string_view location);

// Whether two absolute http(s) URLs share scheme, host and port (default ports
// filled in); false when either does not parse.
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

namespace detail {
struct Transfer;
}

// An answer whose body has not been read yet. Reading it runs the transfer on.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const { return m_status; }

  // Up to buffer.size() body bytes; 0 at the end. Past the body limit, or when
  // the transfer fails (time-out, broken connection), an error of kind Body.
  [[nodiscard]] Result<std::size_t, Error> read_some(std::span<char> buffer);

  // The rest of the body, up to the limit.
  [[nodiscard]] Result<std::string, Error> read_to_end();

 private:
  friend class Client;
  Response(std::unique_ptr<detail::Transfer> transfer, std::uint16_t status);

  std::unique_ptr<detail::Transfer> m_transfer;
  std::uint16_t m_status = 0;
};

// One client per request; `send` blocks until the answer's head has arrived
// and returns then, before any body byte: whatever goes wrong after the head
// of an answer it returned is a read error of kind Body.
class Client {
 public:
  explicit Client(ClientOptions options = {}) : m_options(options) {}

  [[nodiscard]] Result<Response, Error> send(const Request& request);

 private:
  ClientOptions m_options;
};

}  // namespace quillset::http
