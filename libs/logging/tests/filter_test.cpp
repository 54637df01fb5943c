/*
 * Checks `Filter::parse` and `enabled` on directives of the form target=level, separated by
 * commas, with an optional bare level that applies to every target. The most specific matching
 * target decides, and targets match only by whole `::` segments. A text with any bad directive is
 * refused as a whole, with the kind of error and the offending directive. An empty text enables
 * nothing at all.
 */
#include "quillset/logging/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillset::logging::Filter;
using quillset::logging::FilterParseErrorKind;
using quillset::logging::Level;

TEST(Filter, EnablesByMostSpecificTarget) {
  // Nested targets: "gui::window::a11y" lies under "gui", so it is the more specific directive for
  // everything at or below it.
  auto filter = Filter::parse("quillset_desktop=debug,gui=warn,gui::window::a11y=error,atspi=warn");
  ASSERT_TRUE(filter) << filter.error().display();
  struct Case {
    const char* name;
    Level level;
    const char* target;
    bool enabled;
  };
  // Worked: "gui::window::a11y::bus" at Warn matches both gui (warn) and gui::window::a11y
  // (error). The longer target wins, so Warn is dropped there. "quillset_desktopx" shares the text
  // but not a whole segment, so no directive applies and even Error is off. "grpc" is named
  // nowhere and there is no bare level, so it is off too.
  const Case cases[] = {
      {"program root at debug", Level::Debug, "quillset_desktop", true},
      {"program module by prefix", Level::Debug, "quillset_desktop::account::store", true},
      {"prefix stops at a segment", Level::Error, "quillset_desktopx", false},
      {"gui root drops info", Level::Info, "gui", false},
      {"gui module takes warn", Level::Warn, "gui::gtk", true},
      {"a11y drops warn", Level::Warn, "gui::window::a11y", false},
      {"a11y keeps error", Level::Error, "gui::window::a11y", true},
      {"a11y below is covered", Level::Warn, "gui::window::a11y::bus", false},
      {"window itself still warn", Level::Warn, "gui::window", true},
      {"atspi warn", Level::Warn, "atspi", true},
      {"unnamed target off", Level::Error, "grpc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
  }
  // The maximum is the most verbose level any directive allows: debug, from the program root, even
  // though the other targets are stricter.
  EXPECT_EQ(filter->max_level(), Level::Debug);
}

TEST(Filter, GlobalLevelOffAndOverrides) {
  struct Case {
    const char* name;
    const char* text;
    Level level;
    const char* target;
    bool enabled;
  };
  // A target's directive beats the bare level whichever comes first, as "debug,noisy=off" and
  // "noisy=off,debug" show. For the same target the later directive wins: "a=error,a=debug"
  // enables Debug. Blanks around parts, upper-case levels and a trailing comma are all accepted.
  const Case cases[] = {
      {"bare level covers all", "info", Level::Info, "anything::at_all", true},
      {"bare level keeps its limit", "info", Level::Debug, "anything", false},
      {"target beats global", "debug,noisy=off", Level::Error, "noisy::inner", false},
      {"global behind target", "noisy=off,debug", Level::Debug, "quiet", true},
      {"later directive wins for same target", "a=error,a=debug", Level::Debug, "a", true},
      {"trace is the most verbose", "a=trace", Level::Debug, "a", true},
      {"levels ignore case", "a=WARN", Level::Warn, "a", true},
      {"blanks around parts", " a = info , b=warn ", Level::Info, "a", true},
      {"trailing comma", "a=info,", Level::Info, "a", true},
      {"off everywhere", "off", Level::Error, "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = Filter::parse(c.text);
    ASSERT_TRUE(filter) << filter.error().display();
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
  }
}

TEST(Filter, RefusesTheWholeTextAtTheFirstBadDirective) {
  struct Case {
    const char* name;
    const char* text;
    FilterParseErrorKind kind;
    const char* directive;
  };
  // A bare word without blanks such as "verbose" is reported as MissingLevel, while "not a filter"
  // is reported as UnknownLevel. In "a=info,b=nope,c=bad" only "b=nope" is reported, even though
  // "c=bad" is bad as well.
  const Case cases[] = {
      {"unknown level", "quillset_desktop=loud", FilterParseErrorKind::UnknownLevel, "quillset_desktop=loud"},
      {"bare word", "verbose", FilterParseErrorKind::MissingLevel, "verbose"},
      {"not a level nor a target", "not a filter", FilterParseErrorKind::UnknownLevel, "not a filter"},
      {"empty target", "=debug", FilterParseErrorKind::EmptyTarget, "=debug"},
      {"missing level", "gui=", FilterParseErrorKind::MissingLevel, "gui="},
      {"single colon", "gui:window=warn", FilterParseErrorKind::InvalidTarget, "gui:window=warn"},
      {"span syntax", "gui[span]=warn", FilterParseErrorKind::InvalidTarget, "gui[span]=warn"},
      {"trailing separator", "gui::=warn", FilterParseErrorKind::InvalidTarget, "gui::=warn"},
      {"first bad of several", "a=info,b=nope,c=bad", FilterParseErrorKind::UnknownLevel, "b=nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = Filter::parse(c.text);
    ASSERT_FALSE(filter);
    EXPECT_EQ(filter.error().kind, c.kind);
    EXPECT_EQ(filter.error().directive, c.directive);
    // The displayed error must quote the offending directive in double quotes.
    EXPECT_NE(filter.error().display().find(std::string("\"") + c.directive + "\""), std::string::npos)
        << filter.error().display();
  }
}

// With no directives at all, even Error on the program's own target is off, and there is no
// maximum level.
TEST(Filter, EmptyTextEnablesNothing) {
  auto filter = Filter::parse("");
  ASSERT_TRUE(filter);
  EXPECT_FALSE(filter->enabled(Level::Error, "quillset_desktop"));
  EXPECT_EQ(filter->max_level(), std::nullopt);
}

}  // namespace
