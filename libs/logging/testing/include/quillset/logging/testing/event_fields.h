#pragma once
// The fields of a captured event checked as one table:
//
//   EXPECT_TRUE(has_fields(event, {{"operation", "auth_session_load"}, {"reason", "startup"}}));
//
// Each field named must be there with exactly this text; a failure lists
// every one that is not, then the event's fields as they are. Fields it does
// not name are not looked at (compare field_names() for the whole list).

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "quillset/logging/testing/captured_events.h"

namespace quillset::logging::testing {

struct FieldText {
  FieldText(std::string_view field_name, std::string_view field_text) : name(field_name), text(field_text) {}
  std::string name;
  std::string text;
};

inline ::testing::AssertionResult has_fields(const CapturedEvent& event, std::initializer_list<FieldText> expected) {
  std::string wrong;
  for (const auto& want : expected) {
    const auto actual = event.field(want.name);
    if (!actual) {
      wrong += "\n  " + want.name + ": missing, expected \"" + want.text + "\"";
    } else if (*actual != want.text) {
      wrong += "\n  " + want.name + ": \"" + *actual + "\", expected \"" + want.text + "\"";
    }
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  std::string has;
  for (const auto& field : event.fields) has += " " + field.name + "=\"" + field.text + "\"";
  return ::testing::AssertionFailure() << "\"" << event.message << "\":" << wrong << "\n  its fields:" << has;
}

}  // namespace quillset::logging::testing
