#include "quillset/logging/line_format.h"

#include <algorithm>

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

bool needs_quote_escape(char c) { return c == '"' || c == '\\'; }

// Plain text with control characters escaped: a message or value can never
// start a new line or smuggle terminal escapes into the log. Clean runs are
// appended whole; most texts are one clean run.
void append_plain(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_control(text[i])) continue;
    out.append(text.substr(run, i - run));
    append_escaped_char(out, text[i]);
    run = i + 1;
  }
  out.append(text.substr(run));
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_control(c) && !needs_quote_escape(c)) continue;
    out.append(text.substr(run, i - run));
    if (is_control(c)) {
      append_escaped_char(out, c);
    } else {
      out.push_back('\\');
      out.push_back(c);
    }
    run = i + 1;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_digits(std::string& out, long long value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  append_digits(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, clock.hours().count(), 2);
  out.push_back(':');
  append_digits(out, clock.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, clock.seconds().count(), 2);
  out.push_back('.');
  append_digits(out, clock.subseconds().count(), 6);
  out.push_back('Z');
}

}  // namespace

Colours colours_from_no_color(const std::optional<std::string>& no_color_raw) {
  if (no_color_raw && !no_color_raw->empty() && quillset::text::is_valid_utf8(*no_color_raw)) return Colours::Plain;
  return Colours::Ansi;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  std::string out;
  append_timestamp(out, time);
  return out;
}

std::string format_line(const Event& event, const EventMeta& meta, Colours colours) {
  std::string line;
  format_line_into(line, event, meta, colours);
  return line;
}

void format_line_into(std::string& line, const Event& event, const EventMeta& meta, Colours colours) {
  const bool ansi = colours == Colours::Ansi;
  line.clear();

  if (ansi) line += kDim;
  append_timestamp(line, meta.time);
  if (ansi) line += kReset;
  line.push_back(' ');

  if (ansi) line += level_colour(event.level);
  const std::string_view level = level_name(event.level);
  line.append(5 - std::min<std::size_t>(5, level.size()), ' ');
  line += level;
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
}

}  // namespace quillset::logging
