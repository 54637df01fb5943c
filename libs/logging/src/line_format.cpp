#include "quillset/logging/line_format.h"

#include <algorithm>
#include <cstdint>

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

void append_escaped_byte(std::string& out, unsigned char byte) {
  switch (byte) {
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
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
      return;
  }
}

bool is_ascii_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// C1 controls (NEL, the 8-bit CSI, ...) and the two Unicode line breaks:
// terminals and editors start new lines or escape sequences on them.
bool escapes_code_point(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029;
}

enum class Quoting { Plain, Quoted };

// The text with everything escaped that could start a new line, drive a
// terminal or break the line's UTF-8: ASCII and C1 controls, U+2028/U+2029,
// and every byte that is not part of well-formed UTF-8 (as "\xNN"), so that
// an event is always one valid UTF-8 line. Quoted text also escapes '"' and
// '\\'. Clean runs are appended whole; most texts are one clean run.
void append_escaped(std::string& out, std::string_view text, Quoting quoting) {
  const bool quoted = quoting == Quoting::Quoted;
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const bool quote_escape = quoted && (byte == '"' || byte == '\\');
      if (!is_ascii_control(byte) && !quote_escape) {
        ++i;
        continue;
      }
      out.append(text.substr(run, i - run));
      if (quote_escape) {
        out.push_back('\\');
        out.push_back(static_cast<char>(byte));
      } else {
        append_escaped_byte(out, byte);
      }
      run = ++i;
      continue;
    }
    const quillset::text::Utf8Unit unit = quillset::text::decode_utf8(text, i);
    if (unit.valid && !escapes_code_point(unit.code_point)) {
      i += unit.length;
      continue;
    }
    out.append(text.substr(run, i - run));
    if (!unit.valid) {
      // Byte by byte: each byte of an ill-formed subpart shows as itself.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
      i += 1;
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(unit.code_point));
      i += unit.length;
    }
    run = i;
  }
  out.append(text.substr(run));
}

void append_plain(std::string& out, std::string_view text) { append_escaped(out, text, Quoting::Plain); }

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text, Quoting::Quoted);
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
  append_plain(line, event.target);  // GLib's log domains arrive from libraries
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
