#include "quillset/http/client.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string_view>

#include "curl_library.h"
#include "quillset/base/cancellation.h"

namespace quillset::http {

namespace detail {

// Only reached once a request has loaded the library.
const CurlLibrary& curl() { return **curl_library(); }

// Body bytes held for the reader before libcurl is asked to pause the
// transfer; keeps memory flat however large the answer is.
constexpr std::size_t kHighWater = 256 * 1024;

// One libcurl transfer driven through a multi handle, so that the body can be
// pulled by the reader instead of pushed at it.
struct Transfer {
  // Wakes the transfer's wait when the work it runs for is cancelled.
  struct Wake {
    Transfer* transfer;
    void operator()() const {
      transfer->cancelled.store(true, std::memory_order_release);
      curl().multi_wakeup(transfer->multi);
    }
  };

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::string pending;
  std::size_t pending_at = 0;
  bool paused = false;
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  std::size_t delivered = 0;
  std::size_t limit = kDefaultBodyLimit;

  std::atomic<bool> cancelled{false};
  std::optional<std::stop_callback<Wake>> on_cancel;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // First: a cancellation that comes now must not wake a handle that is going.
    on_cancel.reset();
    if (multi != nullptr && easy != nullptr) curl().multi_remove_handle(multi, easy);
    if (easy != nullptr) curl().easy_cleanup(easy);
    if (multi != nullptr) curl().multi_cleanup(multi);
    if (headers != nullptr) curl().slist_free_all(headers);
  }

  std::size_t available() const { return pending.size() - pending_at; }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    if (transfer->available() >= kHighWater) {
      // libcurl hands the same bytes again once the transfer is resumed.
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer->pending_at > 0) {
      transfer->pending.erase(0, transfer->pending_at);
      transfer->pending_at = 0;
    }
    transfer->pending.append(data, bytes);
    return bytes;
  }

  // The blank line that ends a head; an interim (1xx) head is followed by the real one.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl().easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) transfer->head_done = true;
    }
    return bytes;
  }

  std::string failure_text(CURLcode code) const {
    if (error_buffer[0] != '\0') return std::string(error_buffer);
    return curl().easy_strerror(code);
  }

  // Lets libcurl make progress without waiting. A cancelled transfer ends
  // here; its connection closes with the handle.
  Result<void, Error> progress() {
    if (cancelled.load(std::memory_order_acquire)) {
      return Unexpected(Error(ErrorKind::Transport, "the request was cancelled"));
    }
    int running = 0;
    CURLMcode code = curl().multi_perform(multi, &running);
    if (code != CURLM_OK) return Unexpected(Error(ErrorKind::Transport, curl().multi_strerror(code)));
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    return {};
  }

  // Waits a little for the socket, or for a cancellation to wake it. The
  // overall time-out is libcurl's own.
  Result<void, Error> wait() {
    const CURLMcode code = curl().multi_poll(multi, nullptr, 0, 100, nullptr);
    if (code != CURLM_OK) return Unexpected(Error(ErrorKind::Transport, curl().multi_strerror(code)));
    return {};
  }

  void resume() {
    if (!paused) return;
    paused = false;
    curl().easy_pause(easy, CURLPAUSE_CONT);
  }
};

}  // namespace detail

using detail::curl;

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The bytes a header value may hold: visible ASCII, blank, tab and the
// non-ASCII range. Anything else (CR, LF, NUL, ...) could split the request.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

}  // namespace

Response::Response(std::unique_ptr<detail::Transfer> transfer, std::uint16_t status)
    : m_transfer(std::move(transfer)), m_status(status) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

Result<std::size_t, Error> Response::read_some(std::span<char> buffer) {
  detail::Transfer& t = *m_transfer;
  if (buffer.empty()) return std::size_t{0};
  while (true) {
    if (t.available() > 0) {
      if (t.delivered == t.limit) {
        return Unexpected(
            Error(ErrorKind::Body, "response body is larger than " + std::to_string(t.limit) + " bytes"));
      }
      const std::size_t n = std::min({buffer.size(), t.available(), t.limit - t.delivered});
      std::memcpy(buffer.data(), t.pending.data() + t.pending_at, n);
      t.pending_at += n;
      t.delivered += n;
      return n;
    }
    if (t.done) {
      if (t.result != CURLE_OK) return Unexpected(Error(ErrorKind::Body, t.failure_text(t.result)));
      return std::size_t{0};
    }
    t.resume();
    if (auto moved = t.progress(); !moved) return Unexpected(Error(ErrorKind::Body, moved.error().display()));
    if (t.done || t.available() > 0) continue;
    if (auto waited = t.wait(); !waited) return Unexpected(Error(ErrorKind::Body, waited.error().display()));
  }
}

Result<std::string, Error> Response::read_to_end() {
  std::string body;
  char chunk[16 * 1024];
  while (true) {
    auto got = read_some(chunk);
    if (!got) return Unexpected(std::move(got).error());
    if (*got == 0) return body;
    body.append(chunk, *got);
  }
}

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<Origin> origin_of(std::string_view url) {
  if (!detail::curl_library()) return std::nullopt;
  CURLU* parsed = curl().url();
  if (parsed == nullptr) return std::nullopt;
  const std::string text(url);
  std::optional<Origin> origin;
  if (curl().url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl().url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl().url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl().url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = Origin{scheme, host, port};
      for (std::string* part : {&origin->scheme, &origin->host}) {
        for (char& c : *part) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
    curl().free(scheme);
    curl().free(host);
    curl().free(port);
  }
  curl().url_cleanup(parsed);
  return origin;
}

bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential_header(std::string_view name) {
  auto equals = [name](std::string_view other) {
    return name.size() == other.size() && std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
             return (a | 0x20) == (b | 0x20);
           });
  };
  return equals("authorization") || equals("cookie");
}

// What one transfer sends.
struct Hop {
  Method method = Method::Get;
  std::string url;
  bool with_body = false;
  bool with_credentials = true;
};

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  const std::optional<Origin> first = origin_of(a);
  const std::optional<Origin> second = origin_of(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

std::optional<RedirectHop> redirect_hop(std::string_view first_url, Method method, bool has_body,
                                        std::uint16_t status, std::string_view location) {
  if (!is_followed_redirect(status)) return std::nullopt;
  RedirectHop hop;
  // 307 and 308 repeat the request as it was; the others turn a POST into a
  // GET without its body, as browsers do.
  const bool repeats = status == 307 || status == 308;
  hop.method = repeats ? method : Method::Get;
  hop.keeps_body = repeats && has_body;
  const bool same = same_origin(first_url, location);
  // A body may hold secrets the request was built for one website only.
  if (hop.keeps_body && !same) return std::nullopt;
  hop.keeps_credentials = same;
  return hop;
}

namespace {

// A header that could split the request or smuggle another one in is
// refused before anything is sent.
Result<void, Error> check_request(const Request& request) {
  for (const Header& header : request.headers) {
    const bool name_ok = !header.name.empty() &&
                         std::all_of(header.name.begin(), header.name.end(),
                                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
    if (!name_ok) return Unexpected(Error(ErrorKind::Request, "invalid request header name"));
    if (!is_valid_header_value(header.value)) {
      return Unexpected(Error(ErrorKind::Request, "invalid value for request header `" + header.name + "`"));
    }
  }
  if (request.body && !is_valid_header_value(request.content_type)) {
    return Unexpected(Error(ErrorKind::Request, "invalid value for request header `Content-Type`"));
  }
  return {};
}

// One hop's transfer, on its way: the request's headers as the hop may carry
// them, the time left before `deadline`, and the hop's method and body.
Result<std::unique_ptr<detail::Transfer>, Error> start_hop(const Request& request, const Hop& hop,
                                                           std::size_t body_limit,
                                                           std::chrono::steady_clock::time_point deadline) {
  auto transfer = std::make_unique<detail::Transfer>();
  detail::Transfer& t = *transfer;
  t.limit = body_limit;

  for (const Header& header : request.headers) {
    if (!hop.with_credentials && is_credential_header(header.name)) continue;
    // "Name;" is libcurl's way to send a header whose value is empty.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    t.headers = curl().slist_append(t.headers, line.c_str());
  }
  if (hop.with_body) t.headers = curl().slist_append(t.headers, ("Content-Type: " + request.content_type).c_str());
  // No "100-continue" round trip before a body.
  t.headers = curl().slist_append(t.headers, "Expect:");

  t.easy = curl().easy_init();
  t.multi = curl().multi_init();
  if (t.easy == nullptr || t.multi == nullptr) {
    return Unexpected(Error(ErrorKind::Request, "failed to create an HTTP transfer"));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  CURL* easy = t.easy;
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl().easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each hop's headers
  // and body can be chosen for the origin it goes to.
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's CONNECT answer is not the head of the answer.
  curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  switch (hop.method) {
    case Method::Get:
      curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post: {
      const std::string& body = hop.with_body ? *request.body : std::string();
      curl().easy_setopt(easy, CURLOPT_POST, 1L);
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
      break;
    }
  }
  if (curl().multi_add_handle(t.multi, easy) != CURLM_OK) {
    return Unexpected(Error(ErrorKind::Request, "failed to start an HTTP transfer"));
  }
  // The work that sends the request may be cancelled (the program quits):
  // the transfer then ends at once, and so does reading its body.
  t.on_cancel.emplace(quillset::current_cancellation(), detail::Transfer::Wake{&t});
  return transfer;
}

// Back to the caller as soon as the head is in: a body that stalls or
// breaks off is the reader's failure, and an error status is known now.
Result<std::uint16_t, Error> wait_for_head(detail::Transfer& t) {
  while (true) {
    if (auto moved = t.progress(); !moved) return Unexpected(std::move(moved).error());
    if (t.head_done || t.done) break;
    if (auto waited = t.wait(); !waited) return Unexpected(std::move(waited).error());
  }
  if (!t.head_done) {
    return Unexpected(Error(ErrorKind::Transport, t.result != CURLE_OK ? t.failure_text(t.result)
                                                                       : std::string("no answer was received")));
  }
  long code = 0;
  curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<std::uint16_t>(code);
}

// The hop a redirect answer leads to; nullopt when the answer is the one to
// return.
std::optional<Hop> next_hop(const Request& request, const Hop& hop, detail::Transfer& t, std::uint16_t status,
                            Redirects redirects) {
  char* location = nullptr;
  curl().easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (redirects == Redirects::None || location == nullptr || !is_followed_redirect(status)) {
    return std::nullopt;
  }
  const std::optional<RedirectHop> next =
      redirect_hop(request.url, hop.method, hop.with_body, status, std::string_view(location));
  if (!next) return std::nullopt;
  return Hop{next->method, std::string(location), next->keeps_body, next->keeps_credentials};
}

}  // namespace

Result<Response, Error> Client::send(const Request& request) {
  if (auto checked = check_request(request); !checked) return Unexpected(std::move(checked).error());
  if (auto library = detail::curl_library(); !library) {
    return Unexpected(Error(ErrorKind::Transport, std::move(library).error()));
  }

  const auto deadline = std::chrono::steady_clock::now() + m_options.timeout;
  Hop hop{request.method, request.url, request.body.has_value(), true};
  for (long followed = 0;; ++followed) {
    auto transfer = start_hop(request, hop, m_options.body_limit, deadline);
    if (!transfer) return Unexpected(std::move(transfer).error());
    auto status = wait_for_head(**transfer);
    if (!status) return Unexpected(std::move(status).error());
    if (*status >= 400 && *status <= 599) {
      return Unexpected(
          Error(ErrorKind::Status, "The requested URL returned error: " + std::to_string(*status), *status));
    }
    std::optional<Hop> next = next_hop(request, hop, **transfer, *status, m_options.redirects);
    if (!next) return Response(std::move(*transfer), *status);
    if (followed >= m_options.max_redirects) {
      return Unexpected(Error(ErrorKind::Transport,
                              "Maximum (" + std::to_string(m_options.max_redirects) + ") redirects followed"));
    }
    hop = std::move(*next);
  }
}

}  // namespace quillset::http
