/*
 * Checks the application's action table: six registrations in a fixed order, each with its name,
 * help text and C++ type, and none with a schema, aliases or a deprecation message. It also checks
 * that the Quit entry, looked up by name, builds a Quit from any JSON value, and that two actions
 * compare equal only when they have the same type, also through a boxed clone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/actions.h"

namespace quillset_desktop::actions {
namespace {

TEST(AppActions, AllSixAreRegisteredInOrderWithTheirDescriptions) {
  struct Expected {
    std::string_view name;
    std::string_view documentation;
    std::type_index type;
  };
  const std::vector<Expected> expected = {
      {"quillset::About", "Open the website's About page.", typeid(About)},
      {"quillset::Quit", "Quit the application.", typeid(Quit)},
      {"quillset::OpenSettings", "Switch the main window to the Settings tab.", typeid(OpenSettings)},
      {"quillset::Minimize", "Minimize the focused window.", typeid(Minimize)},
      {"quillset::Zoom", "Zoom the focused window.", typeid(Zoom)},
      {"quillset::Hide", "Hide the application.", typeid(Hide)},
  };
  const auto registrations = app_action_registrations();
  // Comparing sizes first with ASSERT stops the test before the loop could index past the end of a
  // shorter list.
  ASSERT_EQ(registrations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(registrations[i]->name, expected[i].name);
    EXPECT_EQ(registrations[i]->documentation, expected[i].documentation);
    EXPECT_EQ(registrations[i]->type, expected[i].type);
    EXPECT_EQ(registrations[i]->json_schema, nullptr);
    EXPECT_TRUE(registrations[i]->deprecated_aliases.empty());
    EXPECT_FALSE(registrations[i]->deprecation_message.has_value());
  }
}

// Null, an object with unknown fields, a mixed array, a string and a number must each give a
// non-null action equal to a default Quit, so the argument is never read as parameters.
TEST(AppActions, BuildFromAnyJsonNeverFails) {
  const auto* quit = quillset::gui::find_action("quillset::Quit");
  ASSERT_NE(quit, nullptr);
  const std::vector<nlohmann::json> values = {nullptr, nlohmann::json::object({{"field", 1}, {"other", "x"}}),
                                              nlohmann::json::array({1, "two"}), "text", 3.5};
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump());
    auto action = quit->build(value);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->name(), "quillset::Quit");
    EXPECT_TRUE(*action == Quit{});
  }
}

TEST(AppActions, EqualityIsByType) {
  EXPECT_TRUE(Quit{} == Quit{});
  EXPECT_FALSE(Quit{} == Hide{});
  // The copy from boxed_clone is compared through the dereferenced pointer, so equality must still
  // see the concrete type: a cloned Zoom equals Zoom and not Minimize.
  EXPECT_TRUE(*Zoom{}.boxed_clone() == Zoom{});
  EXPECT_FALSE(*Zoom{}.boxed_clone() == Minimize{});
}

}  // namespace
}  // namespace quillset_desktop::actions
