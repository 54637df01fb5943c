/*
 * Checks `format_line`, `format_timestamp` and `colours_from_no_color`. A line is a UTC timestamp
 * with six fraction digits, two spaces, the level, the thread name if there is one, the target, a
 * colon and the message, then the fields as name=value, then a newline. String values are quoted
 * with their quote and backslash escaped, and other kinds are written bare. Control characters, C1
 * controls, line and paragraph separators and malformed UTF-8 are escaped everywhere, so each
 * event gives exactly one valid UTF-8 line. Colour codes appear only with `Colours::Ansi`.
 */
#include "quillset/logging/line_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillset/base/text.h"

namespace {

using namespace quillset::logging;
using std::chrono::sys_days;

// A fixed time whose microsecond part is 6, so the fraction must be zero-padded to ".000006".
const auto kTime = sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{3} + std::chrono::minutes{4} +
                   std::chrono::seconds{5} + std::chrono::microseconds{6};

TEST(LineFormat, PlainLineLayout) {
  // One field of each value kind: only the String value comes out quoted, while Display, Debug,
  // Integer and Bool appear as their bare text.
  const Field fields[] = {
      {"operation", ValueKind::String, "single_instance_bind"},
      {"socket", ValueKind::Display, "/tmp/x.sock"},
      {"source", ValueKind::Debug, "Default"},
      {"count", ValueKind::Integer, "-3"},
      {"ok", ValueKind::Bool, "true"},
  };
  const Event event{Level::Info, "quillset_desktop::platform::single_instance", "Single-instance socket bound", fields,
                    std::size(fields)};
  // The thread name "main" sits between the level and the target.
  EXPECT_EQ(format_line(event, {kTime, "main"}, Colours::Plain),
            "2026-12-15T03:04:05.000006Z  INFO main quillset_desktop::platform::single_instance: Single-instance "
            "socket bound operation=\"single_instance_bind\" socket=/tmp/x.sock source=Default count=-3 ok=true\n");
}

TEST(LineFormat, OneLinePerEventWhateverTheText) {
  const Field fields[] = {
      {"value", ValueKind::String, "say \"hi\"\\\nnext"},
      {"error", ValueKind::Display, "line one\nline two\x1b[31m"},
  };
  const Event event{Level::Warn, "t", "two\nlines", fields, std::size(fields)};
  // An empty thread name leaves no gap: the level is followed directly by the target.
  const std::string line = format_line(event, {kTime, ""}, Colours::Plain);
  EXPECT_EQ(line,
            "2026-12-15T03:04:05.000006Z  WARN t: two\\nlines value=\"say \\\"hi\\\"\\\\\\nnext\" "
            "error=line one\\nline two\\x1b[31m\n");
}

TEST(LineFormat, EscapesLineBreaksTerminalControlsAndBrokenUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string plain;   // as a message or a display value
    std::string quoted;  // as a string value, without the quotes
  };
  const Case cases[] = {
      {"ASCII controls", "a\nb\r\tc\x1b[2J\x7f", "a\\nb\\r\\tc\\x1b[2J\\x7f", "a\\nb\\r\\tc\\x1b[2J\\x7f"},
      {"NEL", "one\xC2\x85two", "one\\u{85}two", "one\\u{85}two"},
      {"8-bit CSI", "\xC2\x9B" "31m red", "\\u{9b}31m red", "\\u{9b}31m red"},
      {"first and last C1", "\xC2\x80|\xC2\x9F", "\\u{80}|\\u{9f}", "\\u{80}|\\u{9f}"},
      {"line separator", "a\xE2\x80\xA8" "b", "a\\u{2028}b", "a\\u{2028}b"},
      {"paragraph separator", "a\xE2\x80\xA9" "b", "a\\u{2029}b", "a\\u{2029}b"},
      {"stray byte", "caf\xE9", "caf\\xe9", "caf\\xe9"},
      {"lone continuation", "\x80x", "\\x80x", "\\x80x"},
      {"cut short at the end", "ok\xE2\x82", "ok\\xe2\\x82", "ok\\xe2\\x82"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"overlong NEL", "\xE0\x82\x85", "\\xe0\\x82\\x85", "\\xe0\\x82\\x85"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
      {"lead byte never used", "\xFF\xFE", "\\xff\\xfe", "\\xff\\xfe"},
      // Kept as they are: the printable neighbours of what is escaped.
      {"Latin-1 letters", "\xC2\xA0\xC3\xA9t\xC3\xA9", "\xC2\xA0\xC3\xA9t\xC3\xA9", "\xC2\xA0\xC3\xA9t\xC3\xA9"},
      {"other punctuation", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      {"astral", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"quote and backslash", "say \"\\\"", "say \"\\\"", "say \\\"\\\\\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Field fields[] = {
        {"value", ValueKind::String, c.text},
        {"error", ValueKind::Display, c.text},
    };
    const Event event{Level::Info, "t", c.text, fields, std::size(fields)};
    // The message and the Display value share the plain form; only the String value also escapes
    // the quote and backslash.
    EXPECT_EQ(format_line(event, {kTime, ""}, Colours::Plain),
              "2026-12-15T03:04:05.000006Z  INFO t: " + c.plain + " value=\"" + c.quoted + "\" error=" + c.plain + "\n");
  }
}

// Clean runs are skipped several bytes at a time: a byte that needs escaping
// must be found at every position of a long run, in every kind of text.
TEST(LineFormat, EscapesInsideLongCleanRuns) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string plain;
    std::string quoted;
  };
  const Case cases[] = {
      {"newline", "\n", "\\n", "\\n"},
      {"NUL", std::string(1, '\0'), "\\x00", "\\x00"},
      {"unit separator", "\x1f", "\\x1f", "\\x1f"},
      {"DEL", "\x7f", "\\x7f", "\\x7f"},
      {"quote", "\"", "\"", "\\\""},
      {"backslash", "\\", "\\", "\\\\"},
      {"NEL", "\xC2\x85", "\\u{85}", "\\u{85}"},
      {"line separator", "\xE2\x80\xA8", "\\u{2028}", "\\u{2028}"},
      {"stray byte", "\xE9", "\\xe9", "\\xe9"},
      {"lone continuation", "\x80", "\\x80", "\\x80"},
      {"kept letter", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"kept astral", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // Printable ASCII beside '"' and '\\' and at the ends of the clean range.
  const std::string clean = " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~ account_status_fetch_finish";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The byte is placed after 0 to 24 clean characters, and the trailing runs of 0, 1, 7, 8, 9
    // and 17 characters fall on both sides of multiples of eight. Worked: before=3, after=1 builds
    // " !#" + byte + "h" + byte.
    for (std::size_t before = 0; before <= 24; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 17}) {
        const std::string head = clean.substr(0, before);
        const std::string tail = clean.substr(clean.size() - after);
        // The byte appears twice, the second time as the very last bytes, so the end of the input
        // is checked as well.
        const std::string text = head + c.bytes + tail + c.bytes;
        const Field fields[] = {
            {"value", ValueKind::String, text},
            {"error", ValueKind::Display, text},
        };
        const Event event{Level::Info, "t", text, fields, std::size(fields)};
        const std::string plain = head + c.plain + tail + c.plain;
        // Only the escaped bytes change; the clean head and tail must come through unchanged.
        const std::string quoted = head + c.quoted + tail + c.quoted;
        ASSERT_EQ(format_line(event, {kTime, ""}, Colours::Plain),
                  "2026-12-15T03:04:05.000006Z  INFO t: " + plain + " value=\"" + quoted + "\" error=" +
                      plain + "\n")
            << "before=" << before << " after=" << after;
      }
    }
  }
}

// The date and time of day are reused within a second: every second, minute,
// day and year boundary, and a clock that steps back, still show the exact time.
TEST(LineFormat, TimestampAcrossSecondBoundaries) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // The last day of a year, so adding one day crosses into the next year.
  const auto day = sys_days{year{2026} / 12 / 31};
  // Worked: 999 ns past a second prints ".000000", so the fraction is cut to microseconds and not
  // rounded. The fourth case goes back behind the third, like a clock stepping back, and must
  // still print its own second. The last case goes back 365 days to the first day of the same
  // year.
  const Case cases[] = {
      {day + hours{3} + minutes{4} + seconds{5} + microseconds{999'999}, "2026-12-31T03:04:05.999999Z"},
      {day + hours{3} + minutes{4} + seconds{6}, "2026-12-31T03:04:06.000000Z"},
      {day + hours{3} + minutes{4} + seconds{6} + nanoseconds{999}, "2026-12-31T03:04:06.000000Z"},
      {day + hours{3} + minutes{4} + seconds{5} + microseconds{1}, "2026-12-31T03:04:05.000001Z"},
      {day + hours{3} + minutes{59} + seconds{59} + microseconds{500'000}, "2026-12-31T03:59:59.500000Z"},
      {day + hours{4}, "2026-12-31T04:00:00.000000Z"},
      {day + hours{23} + minutes{59} + seconds{59} + microseconds{999'999}, "2026-12-31T23:59:59.999999Z"},
      {day + days{1}, "2027-01-01T00:00:00.000000Z"},
      {day + days{1} + microseconds{42}, "2027-01-01T00:00:00.000042Z"},
      {day + days{1} - days{365}, "2026-01-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_timestamp(c.time), c.text);
    // With no fields, the line ends right after the message.
    const Event event{Level::Info, "t", "m", nullptr, 0};
    EXPECT_EQ(format_line(event, {c.time, ""}, Colours::Plain), std::string(c.text) + "  INFO t: m\n");
  }
}

// Whatever the bytes of the message, the thread name, the target and the
// values: one line, and valid UTF-8.
TEST(LineFormat, EveryLineIsOneValidUtf8Line) {
  std::vector<std::string> texts;
  // Every single byte, and every byte followed by twelve chosen second bytes in three patterns
  // with continuation bytes: 256 × (1 + 12 × 3) = 9472 texts.
  for (int first = 0; first < 256; ++first) {
    texts.push_back(std::string(1, static_cast<char>(first)));
    for (int second : {0x00, 0x0A, 0x7F, 0x80, 0x85, 0x9F, 0xA0, 0xA8, 0xBF, 0xC0, 0xE2, 0xFF}) {
      texts.push_back(std::string{static_cast<char>(first), static_cast<char>(second)});
      texts.push_back(std::string{static_cast<char>(first), '\x80', static_cast<char>(second)});
      texts.push_back(std::string{static_cast<char>(first), static_cast<char>(second), '\x80', '\x80'});
    }
  }
  for (const auto& text : texts) {
    const Field fields[] = {
        {"value", ValueKind::String, text},
        {"error", ValueKind::Display, text},
    };
    // The same text is used as target, message, thread name and both values, so each of those
    // places is escaped.
    const Event event{Level::Warn, text, text, fields, std::size(fields)};
    for (const Colours colours : {Colours::Plain, Colours::Ansi}) {
      const std::string line = format_line(event, {kTime, text}, colours);
      ASSERT_TRUE(quillset::text::is_valid_utf8(line)) << line;
      // The only newline is the final one.
      ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
      ASSERT_EQ(line.find('\r'), std::string::npos) << line;
      ASSERT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
      ASSERT_EQ(line.find("\xE2\x80\xA8"), std::string::npos) << line;
      ASSERT_EQ(line.find("\xE2\x80\xA9"), std::string::npos) << line;
      // In Ansi mode the escape byte is expected, since colour codes are added, so only the plain
      // line is checked for ESC and the 8-bit CSI.
      if (colours == Colours::Plain) {
        ASSERT_EQ(line.find('\x1b'), std::string::npos) << line;
        ASSERT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
      }
    }
  }
}

TEST(LineFormat, ColoursOnlyWhenAsked) {
  const Event event{Level::Error, "t", "m", nullptr, 0};
  EXPECT_EQ(format_line(event, {kTime, "x"}, Colours::Plain).find('\x1b'), std::string::npos);
  const std::string coloured = format_line(event, {kTime, "x"}, Colours::Ansi);
  // ERROR is wrapped in the red code and the reset code.
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
}

TEST(LineFormat, NoColorChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    Colours expected;
  };
  // Any non-empty value turns colours off, even a single blank. An unset or empty value keeps them
  // on, and a value that is not valid UTF-8 counts as unset.
  const Case cases[] = {
      {"unset", std::nullopt, Colours::Ansi},
      {"empty", std::string(), Colours::Ansi},
      {"one", std::string("1"), Colours::Plain},
      {"blank still counts", std::string(" "), Colours::Plain},
      {"not UTF-8 counts as unset", std::string("\xff"), Colours::Ansi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colours_from_no_color(c.value), c.expected);
  }
}

}  // namespace
