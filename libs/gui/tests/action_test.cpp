/*
 * Tests the action registry. Two data-free unit actions are registered by macro, and the cases
 * check their order in the list, the fields of their records, building from arbitrary JSON,
 * equality by type, and that a new application context takes its action list from the registry.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillset/gui/action.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/testing/headless_app.h"

namespace quillset::gui {
namespace {

// kName is the name the registry records and find_action looks up.
struct First final : UnitAction<First> {
  static constexpr std::string_view kName = "test::First";
};
struct Second final : UnitAction<Second> {
  static constexpr std::string_view kName = "test::Second";
};
QUILLSET_GUI_REGISTER_ACTION(First, "The first action.");
QUILLSET_GUI_REGISTER_ACTION(Second, "The second action.");

// Other registrations in the binary may also be listed, so the test checks relative order rather
// than exact positions.
TEST(ActionRegistry, ListsRegistrationsInOrderWithTheirRecords) {
  const auto actions = registered_actions();
  ASSERT_GE(actions.size(), 2u);
  std::vector<std::string_view> names;
  for (const auto* a : actions) names.push_back(a->name);
  auto first = std::find(names.begin(), names.end(), "test::First");
  auto second = std::find(names.begin(), names.end(), "test::Second");
  ASSERT_NE(first, names.end());
  ASSERT_NE(second, names.end());
  // Comparing iterators into the same vector checks that First is listed before Second, in the
  // order of the macros.
  EXPECT_LT(first, second);

  const ActionRegistration* record = find_action("test::Second");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->documentation, "The second action.");
  EXPECT_EQ(record->type, std::type_index(typeid(Second)));
  // A unit action registered with only documentation has no schema, no aliases and no deprecation
  // message.
  EXPECT_EQ(record->json_schema, nullptr);
  EXPECT_TRUE(record->deprecated_aliases.empty());
  EXPECT_FALSE(record->deprecation_message.has_value());
}

TEST(ActionRegistry, BuildsFromAnyJsonAndComparesByType) {
  const ActionRegistration* record = find_action("test::First");
  ASSERT_NE(record, nullptr);
  // Null, an object, an array and a string are all accepted, since the action carries no data.
  for (const auto& value : {nlohmann::json(), nlohmann::json::object({{"x", 1}}), nlohmann::json::array({1, 2}),
                            nlohmann::json("text")}) {
    auto action = record->build(value);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->name(), "test::First");
    EXPECT_TRUE(*action == First{});
    EXPECT_FALSE(*action == Second{});
    // A clone compares equal to its source.
    EXPECT_TRUE(*action->boxed_clone() == *action);
  }
}

TEST(ActionRegistry, TheApplicationReadsTheListWhenCreated) {
  testing::HeadlessApp app;
  EXPECT_EQ(app.cx().actions(), registered_actions());
}

}  // namespace
}  // namespace quillset::gui
