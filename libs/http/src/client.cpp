#include "quillset/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quillset::http {

namespace detail {

// Body bytes held for the reader before libcurl is asked to pause the
// transfer; keeps memory flat however large the answer is.
constexpr std::size_t kHighWater = 256 * 1024;

// One libcurl transfer driven through a multi handle, so that the body can be
// pulled by the reader instead of pushed at it.
struct Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::string pending;
  std::size_t pending_at = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  std::size_t delivered = 0;
  std::size_t limit = kDefaultBodyLimit;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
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

  std::string failure_text(CURLcode code) const {
    if (error_buffer[0] != '\0') return std::string(error_buffer);
    return curl_easy_strerror(code);
  }

  // Lets libcurl make progress, waiting a little for the socket when there
  // is nothing to do yet. The overall time-out is libcurl's own.
  Result<void, Error> step() {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) return Unexpected(Error(ErrorKind::Transport, curl_multi_strerror(code)));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (done || available() > 0) return {};
    code = curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    if (code != CURLM_OK) return Unexpected(Error(ErrorKind::Transport, curl_multi_strerror(code)));
    return {};
  }

  void resume() {
    if (!paused) return;
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);
  }
};

}  // namespace detail

namespace {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    if (auto stepped = t.step(); !stepped) {
      return Unexpected(Error(ErrorKind::Body, stepped.error().display()));
    }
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

Result<Response, Error> Client::send(const Request& request) {
  initialise_curl_once();
  auto transfer = std::make_unique<detail::Transfer>();
  detail::Transfer& t = *transfer;
  t.limit = m_options.body_limit;

  for (const Header& header : request.headers) {
    const bool name_ok = !header.name.empty() &&
                         std::all_of(header.name.begin(), header.name.end(),
                                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
    if (!name_ok) return Unexpected(Error(ErrorKind::Request, "invalid request header name"));
    if (!is_valid_header_value(header.value)) {
      return Unexpected(Error(ErrorKind::Request, "invalid value for request header `" + header.name + "`"));
    }
    // "Name;" is libcurl's way to send a header whose value is empty.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  if (request.body) {
    if (!is_valid_header_value(request.content_type)) {
      return Unexpected(Error(ErrorKind::Request, "invalid value for request header `Content-Type`"));
    }
    t.headers = curl_slist_append(t.headers, ("Content-Type: " + request.content_type).c_str());
  }
  // No "100-continue" round trip before a body.
  t.headers = curl_slist_append(t.headers, "Expect:");

  t.easy = curl_easy_init();
  t.multi = curl_multi_init();
  if (t.easy == nullptr || t.multi == nullptr) {
    return Unexpected(Error(ErrorKind::Request, "failed to create an HTTP transfer"));
  }
  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, m_options.max_redirects);
  // Custom Authorization (and Cookie) headers stay with the first host and port.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post: {
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
      break;
    }
  }
  if (curl_multi_add_handle(t.multi, easy) != CURLM_OK) {
    return Unexpected(Error(ErrorKind::Request, "failed to start an HTTP transfer"));
  }

  // The head is complete once body bytes arrive or the transfer has ended;
  // libcurl passes no body of a redirect it follows.
  while (!t.done && t.available() == 0) {
    if (auto stepped = t.step(); !stepped) return Unexpected(std::move(stepped).error());
  }
  if (t.done && t.result != CURLE_OK) return Unexpected(Error(ErrorKind::Transport, t.failure_text(t.result)));

  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  const auto status = static_cast<std::uint16_t>(code);
  if (status >= 400 && status <= 599) {
    return Unexpected(
        Error(ErrorKind::Status, "The requested URL returned error: " + std::to_string(status), status));
  }
  return Response(std::move(transfer), status);
}

}  // namespace quillset::http
