#include "quillset/rpc/log_forwarding.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <grpc/support/log.h>

#include "quillset/logging/log.h"

namespace quillset::rpc {
namespace {

constexpr std::string_view kRedacted = "<redacted>";

std::mutex& secrets_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Every live scope's secret, once per scope.
std::vector<std::string>& secrets() {
  static std::vector<std::string> held;
  return held;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hex_pair_at(std::string_view text, std::size_t at) {
  return at + 2 <= text.size() && is_hex_digit(text[at]) && is_hex_digit(text[at + 1]) &&
         (at + 2 == text.size() || !is_hex_digit(text[at + 2])) && (at == 0 || !is_hex_digit(text[at - 1]));
}

// gRPC prints bytes as "42 65 61 ..." (hex pairs, one blank between), often
// followed by the same bytes as text: " 'Bea'". A run of four pairs or more
// is such a dump; it and its text part are replaced by a count.
std::string without_byte_dumps(std::string_view text) {
  constexpr std::size_t kShortestDump = 4;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t pairs = 0;
    std::size_t end = at;
    while (is_hex_pair_at(text, end)) {
      ++pairs;
      end += 2;
      if (end + 1 < text.size() && text[end] == ' ' && is_hex_pair_at(text, end + 1)) {
        ++end;
      } else {
        break;
      }
    }
    if (pairs < kShortestDump) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    // The text part shows each byte as one character between quotes.
    if (end + 2 + pairs + 1 <= text.size() && text[end] == ' ' && text[end + 1] == '\'' &&
        text[end + 2 + pairs] == '\'') {
      end += 2 + pairs + 1;
    }
    out.append("<" + std::to_string(pairs) + " bytes withheld>");
    at = end;
  }
  return out;
}

// The value after "Bearer ", to the next blank, quote or line end.
std::string without_bearer_values(std::string_view text) {
  static constexpr std::string_view kScheme = "Bearer ";
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t at = text.find(kScheme);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at + kScheme.size()));
    out.append(kRedacted);
    std::size_t end = at + kScheme.size();
    while (end < text.size() && text[end] != ' ' && text[end] != '\'' && text[end] != '"' && text[end] != '\n') ++end;
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

std::string hex(std::string_view bytes, const char* digits, std::string_view separator) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (!out.empty()) out.append(separator);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// The characters of `bytes` in base64 that do not depend on what comes
// before or after it in a longer encoded stream, for each of the three
// alignments it can have there.
std::vector<std::string> base64_cores(std::string_view bytes, std::string_view alphabet) {
  std::vector<std::string> cores;
  for (std::size_t before = 0; before < 3; ++before) {
    std::string padded(before, '\0');
    padded.append(bytes);
    std::string encoded;
    std::size_t i = 0;
    for (; i + 3 <= padded.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(padded[i]) << 16) |
                         (static_cast<unsigned char>(padded[i + 1]) << 8) | static_cast<unsigned char>(padded[i + 2]);
      for (const int shift : {18, 12, 6, 0}) encoded.push_back(alphabet[(v >> shift) & 63]);
    }
    // Characters that also carry bits of the bytes before or after are left
    // out; what is left still covers all but a few bytes of the secret.
    const std::size_t skip = before == 0 ? 0 : 4;
    if (encoded.size() > skip) cores.push_back(encoded.substr(skip));
  }
  return cores;
}

std::vector<std::string> printed_forms(const std::string& secret) {
  std::vector<std::string> forms{secret};
  // Encoded forms of a very short secret would match ordinary text.
  constexpr std::size_t kShortestEncoded = 6;
  if (secret.size() < kShortestEncoded) return forms;
  for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
    for (const std::string_view separator : {"", " ", ":"}) forms.push_back(hex(secret, digits, separator));
  }
  for (const std::string_view alphabet : {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"}) {
    for (std::string& core : base64_cores(secret, alphabet)) forms.push_back(std::move(core));
  }
  return forms;
}

void replace_all(std::string& text, std::string_view part) {
  if (part.empty()) return;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + kRedacted.size())) {
    text.replace(at, part.size(), kRedacted);
  }
}

std::string without_secrets(std::string text) {
  std::vector<std::string> held;
  {
    std::lock_guard lock(secrets_mutex());
    held = secrets();
  }
  for (const std::string& secret : held) {
    for (const std::string& form : printed_forms(secret)) replace_all(text, form);
  }
  return text;
}

logging::Level level_of(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_ERROR:
      return logging::Level::Error;
    case GPR_LOG_SEVERITY_INFO:
      return logging::Level::Info;
    case GPR_LOG_SEVERITY_DEBUG:
      return logging::Level::Debug;
  }
  return logging::Level::Error;
}

void forward(gpr_log_func_args* args) {
  const logging::Level level = level_of(args->severity);
  // gRPC's errors pass whatever the filter says: a failed assertion of
  // gRPC logs one and aborts right after, and that line is all that tells
  // why the process ended.
  if (level != logging::Level::Error && !logging::detail::enabled(level, kGrpcLogTarget)) return;
  const std::string message = detail::forwarded_text(args->message != nullptr ? args->message : "");
  QLOG_EVENT(level, kGrpcLogTarget, message, field("file", args->file != nullptr ? args->file : ""),
             field("line", args->line));
}

}  // namespace

namespace detail {

std::string forwarded_text(std::string_view message) {
  // Dumps first, while their text part still has the length of their bytes.
  return without_bearer_values(without_secrets(without_byte_dumps(message)));
}

}  // namespace detail

SecretScope::SecretScope(std::string secret) : m_secret(std::move(secret)) {
  std::lock_guard lock(secrets_mutex());
  secrets().push_back(m_secret);
}

SecretScope::~SecretScope() {
  std::lock_guard lock(secrets_mutex());
  auto& held = secrets();
  if (auto it = std::find(held.begin(), held.end(), m_secret); it != held.end()) held.erase(it);
}

void install_grpc_log_forwarding() {
  static std::once_flag once;
  std::call_once(once, [] { gpr_set_log_function(&forward); });
}

}  // namespace quillset::rpc
