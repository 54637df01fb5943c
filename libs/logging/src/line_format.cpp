#include "quillset/logging/line_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Writes into a buffer already sized for the worst case (see line_bound), so
// that the many small pieces of a line need no capacity check each.
struct Cursor {
  char* at;

  void put(char c) { *at++ = c; }
  void put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
};

// Escaping turns a byte into at most four ("\xNN"); a C1 control's two bytes
// become six, a line separator's three become eight.
constexpr std::size_t kEscapeGrowth = 4;

constexpr char kHexDigits[] = "0123456789abcdef";

void put_hex_byte(Cursor& out, unsigned char byte) {
  out.put('\\');
  out.put('x');
  out.put(kHexDigits[byte >> 4]);
  out.put(kHexDigits[byte & 0xf]);
}

void put_escaped_byte(Cursor& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out.put("\\n");
      return;
    case '\r':
      out.put("\\r");
      return;
    case '\t':
      out.put("\\t");
      return;
    default:
      put_hex_byte(out, byte);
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

// Eight bytes at a time: whether any of them is one a clean ASCII run stops
// at (a control, DEL, a byte of a multi-byte sequence, and in quoted text '"'
// or '\\'). Exact, so a word without one is skipped whole.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

constexpr bool word_needs_care(std::uint64_t word, bool quoted) {
  std::uint64_t stops = word & kHighs;                    // >= 0x80
  stops |= (word - kOnes * 0x20) & ~word & kHighs;        // < 0x20
  stops |= zero_bytes(word ^ (kOnes * 0x7f));             // DEL
  if (quoted) stops |= zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'));
  return stops != 0;
}

// The text with everything escaped that could start a new line, drive a
// terminal or break the line's UTF-8: ASCII and C1 controls, U+2028/U+2029,
// and every byte that is not part of well-formed UTF-8 (as "\xNN"), so that
// an event is always one valid UTF-8 line. Quoted text also escapes '"' and
// '\\'. Clean runs are appended whole; most texts are one clean run.
void put_escaped(Cursor& out, std::string_view text, Quoting quoting) {
  const bool quoted = quoting == Quoting::Quoted;
  const std::size_t size = text.size();
  std::size_t run = 0;
  std::size_t i = 0;
  const auto flush_run = [&] { out.put(text.substr(run, i - run)); };
  while (i < size) {
    std::uint64_t word;
    if (size - i >= 8) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!word_needs_care(word, quoted)) {
        i += 8;
        continue;
      }
    } else {
      // The last few bytes, padded with blanks (clean in any text), in one
      // test too: most texts end in a clean run that is not a whole word.
      word = kOnes * ' ';
      std::memcpy(&word, text.data() + i, size - i);
      if (!word_needs_care(word, quoted)) {
        i = size;
        break;
      }
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const bool quote_escape = quoted && (byte == '"' || byte == '\\');
      if (!is_ascii_control(byte) && !quote_escape) {
        ++i;
        continue;
      }
      flush_run();
      if (quote_escape) {
        out.put('\\');
        out.put(static_cast<char>(byte));
      } else {
        put_escaped_byte(out, byte);
      }
      run = ++i;
      continue;
    }
    const quillset::text::Utf8Unit unit = quillset::text::decode_utf8(text, i);
    if (unit.valid && !escapes_code_point(unit.code_point)) {
      i += unit.length;
      continue;
    }
    flush_run();
    if (!unit.valid) {
      // Byte by byte: each byte of an ill-formed subpart shows as itself.
      put_hex_byte(out, byte);
      i += 1;
    } else {
      out.at = fmt::format_to(out.at, "\\u{{{:x}}}", static_cast<std::uint32_t>(unit.code_point));
      i += unit.length;
    }
    run = i;
  }
  flush_run();
}

void put_plain(Cursor& out, std::string_view text) { put_escaped(out, text, Quoting::Plain); }

void put_quoted(Cursor& out, std::string_view text) {
  out.put('"');
  put_escaped(out, text, Quoting::Quoted);
  out.put('"');
}

// "YYYY-MM-DDTHH:MM:SS." of one second.
struct SecondPrefix {
  std::chrono::sys_seconds second;
  char text[20];
};

SecondPrefix format_second(std::chrono::sys_seconds second) {
  using namespace std::chrono;
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  SecondPrefix prefix{second, {}};
  char* at = prefix.text;
  const auto put = [&](long long value, int width, char after) {
    for (int i = width - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at[width] = after;
    at += width + 1;
  };
  put(static_cast<int>(date.year()), 4, '-');
  put(static_cast<unsigned>(date.month()), 2, '-');
  put(static_cast<unsigned>(date.day()), 2, 'T');
  put(clock.hours().count(), 2, ':');
  put(clock.minutes().count(), 2, ':');
  put(clock.seconds().count(), 2, '.');
  return prefix;
}

void put_timestamp(Cursor& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto second = floor<seconds>(micros);
  // Events come many to the second: the date and time of day are worked out
  // once per second and thread, only the microseconds for every event.
  thread_local SecondPrefix t_prefix = format_second(second);
  if (t_prefix.second != second) t_prefix = format_second(second);
  out.put(std::string_view(t_prefix.text, sizeof t_prefix.text));
  long long sub = (micros - second).count();
  for (int i = 5; i >= 0; --i) {
    out.at[i] = static_cast<char>('0' + sub % 10);
    sub /= 10;
  }
  out.at += 6;
  out.put('Z');
}

constexpr std::size_t kTimestampBytes = 27;

// The most bytes the event's line can take: every escaped text grown to its
// worst, plus the fixed parts and every colour sequence.
std::size_t line_bound(const Event& event, const EventMeta& meta) {
  constexpr std::size_t kFixed = kTimestampBytes + 64;  // level, blanks, ':', colours, "\n"
  constexpr std::size_t kPerField = 32;                 // blank, '=', quotes, colours
  std::size_t escaped = meta.thread_name.size() + event.target.size() + event.message.size();
  std::size_t bound = kFixed;
  for (const Field& field : event) {
    escaped += field.text.size();
    bound += kPerField + field.name.size();
  }
  return bound + kEscapeGrowth * escaped;
}

}  // namespace

Colours colours_from_no_color(const std::optional<std::string>& no_color_raw) {
  if (no_color_raw && !no_color_raw->empty() && quillset::text::is_valid_utf8(*no_color_raw)) return Colours::Plain;
  return Colours::Ansi;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  std::string out(kTimestampBytes, '\0');
  Cursor cursor{out.data()};
  put_timestamp(cursor, time);
  return out;
}

std::string format_line(const Event& event, const EventMeta& meta, Colours colours) {
  std::string buffer;
  return std::string(format_line_in(buffer, event, meta, colours));
}

std::string_view format_line_in(std::string& buffer, const Event& event, const EventMeta& meta, Colours colours) {
  const bool ansi = colours == Colours::Ansi;
  // Grown only: a buffer reused for every line is not cleared each time.
  const std::size_t bound = line_bound(event, meta);
  if (buffer.size() < bound) buffer.resize(bound);
  Cursor out{buffer.data()};

  if (ansi) out.put(kDim);
  put_timestamp(out, meta.time);
  if (ansi) out.put(kReset);
  out.put(' ');

  if (ansi) out.put(level_colour(event.level));
  const std::string_view level = level_name(event.level);
  for (std::size_t pad = 5 - std::min<std::size_t>(5, level.size()); pad > 0; --pad) out.put(' ');
  out.put(level);
  if (ansi) out.put(kReset);
  out.put(' ');

  if (!meta.thread_name.empty()) {
    put_plain(out, meta.thread_name);
    out.put(' ');
  }

  if (ansi) out.put(kDim);
  put_plain(out, event.target);  // GLib's log domains arrive from libraries
  out.put(':');
  if (ansi) out.put(kReset);
  out.put(' ');

  put_plain(out, event.message);

  for (const Field& field : event) {
    out.put(' ');
    if (ansi) out.put(kItalic);
    out.put(field.name);
    if (ansi) {
      out.put(kReset);
      out.put(kDim);
    }
    out.put('=');
    if (ansi) out.put(kReset);
    if (field.kind == ValueKind::String) {
      put_quoted(out, field.text);
    } else {
      put_plain(out, field.text);
    }
  }
  out.put('\n');
  return std::string_view(buffer.data(), static_cast<std::size_t>(out.at - buffer.data()));
}

}  // namespace quillset::logging
