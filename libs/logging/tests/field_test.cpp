#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "quillset/logging/log.h"

namespace {

using namespace quillset::logging;
using namespace quillset::logging::fields;

// Whether `text` lies inside the object `field`.
bool inside(std::string_view text, const Field& field) {
  const auto* begin = reinterpret_cast<const char*>(&field);
  return text.data() >= begin && text.data() < begin + sizeof field;
}

// A field keeps texts it was handed as temporaries or wrote itself; copies and
// moves must carry those along instead of pointing back into the field they
// came from, which is gone by the time a kept field (or the event's copy in
// its field list) is written.
TEST(Field, CopiesAndMovesCarryTheTextAlong) {
  static constexpr std::string_view kCallers = "account_status_fetch_finish";
  struct Case {
    const char* name;
    std::function<Field()> make;
    std::string text;
    bool callers_text;  // refers to kCallers
  };
  const Case cases[] = {
      {"the caller's text", [] { return field("operation", kCallers); }, std::string(kCallers), true},
      {"a short temporary string", [] { return field("a", std::string("short")); }, "short", false},
      {"a long temporary string", [] { return field("a", std::string(40, 'x')); }, std::string(40, 'x'), false},
      {"a temporary display string", [] { return display_field("e", std::string("gone")); }, "gone", false},
      {"the smallest integer",
       [] { return field("id", std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808", false},
      {"the largest unsigned",
       [] { return field("n", std::numeric_limits<std::uint64_t>::max()); }, "18446744073709551615", false},
      {"a float", [] { return field("f", 1.5); }, "1.5", false},
      {"a bool", [] { return field("ok", true); }, "true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = [&](const Field& copy, const Field& from, const char* how) {
      SCOPED_TRACE(how);
      EXPECT_EQ(copy.text, c.text);
      EXPECT_FALSE(inside(copy.text, from));
      if (c.callers_text) {
        EXPECT_EQ(copy.text.data(), kCallers.data());
      }
    };
    Field original = c.make();
    EXPECT_EQ(original.text, c.text);

    const Field copied(original);
    check(copied, original, "copy");
    Field moved_from = c.make();
    const Field moved(std::move(moved_from));
    check(moved, moved_from, "move");

    Field copy_assigned = field("x", "y");
    copy_assigned = original;
    check(copy_assigned, original, "copy assignment");
    Field move_assigned = field("x", "y");
    Field move_source = c.make();
    move_assigned = std::move(move_source);
    check(move_assigned, move_source, "move assignment");
  }
}

}  // namespace
