#include "quillset/logging/line_format.h"

#include <ctime>

#include <fmt/format.h>

#include "quillset/base/text.h"

namespace quillset::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
  }
  return "";
}

void append_escaped_char(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(c));
      return;
  }
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Plain text with control characters escaped: a message or value can never
// start a new line or smuggle terminal escapes into the log.
void append_plain(std::string& out, std::string_view text) {
  for (char c : text) {
    if (is_control(c)) {
      append_escaped_char(out, c);
    } else {
      out.push_back(c);
    }
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (is_control(c)) {
      append_escaped_char(out, c);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

Colours colours_from_no_color(const std::optional<std::string>& no_color_raw) {
  if (no_color_raw && !no_color_raw->empty() && quillset::text::is_valid_utf8(*no_color_raw)) return Colours::Plain;
  return Colours::Ansi;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(micros / 1'000'000);
  auto fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string format_line(const Event& event, const EventMeta& meta, Colours colours) {
  const bool ansi = colours == Colours::Ansi;
  std::string line;
  line.reserve(160 + event.message.size() + event.field_count * 32);

  if (ansi) line += kDim;
  line += format_timestamp(meta.time);
  if (ansi) line += kReset;
  line.push_back(' ');

  if (ansi) line += level_colour(event.level);
  fmt::format_to(std::back_inserter(line), "{:>5}", level_name(event.level));
  if (ansi) line += kReset;
  line.push_back(' ');

  if (!meta.thread_name.empty()) {
    append_plain(line, meta.thread_name);
    line.push_back(' ');
  }

  if (ansi) line += kDim;
  line += event.target;
  line.push_back(':');
  if (ansi) line += kReset;
  line.push_back(' ');

  append_plain(line, event.message);

  for (const Field& field : event) {
    line.push_back(' ');
    if (ansi) line += kItalic;
    line += field.name;
    if (ansi) {
      line += kReset;
      line += kDim;
    }
    line.push_back('=');
    if (ansi) line += kReset;
    if (field.kind == ValueKind::String) {
      append_quoted(line, field.text);
    } else {
      append_plain(line, field.text);
    }
  }
  line.push_back('\n');
  return line;
}

}  // namespace quillset::logging
