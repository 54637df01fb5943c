#include "quillset/logging/line_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace quillset::logging;
using std::chrono::sys_days;

const auto kTime = sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{3} + std::chrono::minutes{4} +
                   std::chrono::seconds{5} + std::chrono::microseconds{6};

TEST(LineFormat, PlainLineLayout) {
  const Field fields[] = {
      {"operation", ValueKind::String, "single_instance_bind"},
      {"socket", ValueKind::Display, "/tmp/x.sock"},
      {"source", ValueKind::Debug, "Default"},
      {"count", ValueKind::Integer, "-3"},
      {"ok", ValueKind::Bool, "true"},
  };
  const Event event{Level::Info, "quillset_desktop::platform::single_instance", "Single-instance socket bound", fields,
                    std::size(fields)};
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
  const std::string line = format_line(event, {kTime, ""}, Colours::Plain);
  EXPECT_EQ(line,
            "2026-12-15T03:04:05.000006Z  WARN t: two\\nlines value=\"say \\\"hi\\\"\\\\\\nnext\" "
            "error=line one\\nline two\\x1b[31m\n");
}

TEST(LineFormat, ColoursOnlyWhenAsked) {
  const Event event{Level::Error, "t", "m", nullptr, 0};
  EXPECT_EQ(format_line(event, {kTime, "x"}, Colours::Plain).find('\x1b'), std::string::npos);
  const std::string coloured = format_line(event, {kTime, "x"}, Colours::Ansi);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
}

TEST(LineFormat, NoColorChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    Colours expected;
  };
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
