#pragma once
// A blocking HTTP(S) client for one request at a time, used from background
// threads: an overall time-out, up to 10 redirects (the Authorization header
// never follows a redirect to another host), answers with a status from 400
// to 599 reported as errors that carry the status, and a body read as a
// stream with a byte limit. Proxies come from the standard environment
// variables; TLS peers are always verified.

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

struct ClientOptions {
  std::chrono::milliseconds timeout{30'000};  // the whole request, body included
  std::size_t body_limit = kDefaultBodyLimit;
  long max_redirects = 10;
};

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

// One client per request; `send` blocks until the answer's head has arrived.
class Client {
 public:
  explicit Client(ClientOptions options = {}) : m_options(options) {}

  [[nodiscard]] Result<Response, Error> send(const Request& request);

 private:
  ClientOptions m_options;
};

}  // namespace quillset::http
