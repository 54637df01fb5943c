/*
 * Tests Result: move-only values, void success, value_or, and keeping the value and error sides
 * apart when both have one type. Also covers constexpr use, building no error object on success,
 * and stopping the process when the side not held is taken.
 */
#include "quillset/base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace {

enum class Fault { Bad };

quillset::Result<std::unique_ptr<int>, std::string> make(bool ok) {
  if (!ok) return quillset::Unexpected(std::string("broken"));
  return std::make_unique<int>(7);
}

TEST(Result, HoldsMoveOnlyValueOrError) {
  auto good = make(true);
  ASSERT_TRUE(good.has_value());
  // value() on an rvalue moves the unique_ptr out instead of copying it.
  std::unique_ptr<int> taken = std::move(good).value();
  EXPECT_EQ(*taken, 7);

  auto bad = make(false);
  // A Result converts to false when it holds an error.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "broken");
}

TEST(Result, VoidAndValueOr) {
  quillset::Result<void, Fault> ok;
  EXPECT_TRUE(ok.has_value());
  quillset::Result<void, Fault> failed = quillset::Unexpected(Fault::Bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Fault::Bad);

  quillset::Result<int, Fault> missing = quillset::Unexpected(Fault::Bad);
  EXPECT_EQ(missing.value_or(3), 3);
}

// With one type on both sides only the constructor chosen tells a value
// from an error; each way in and each assignment must keep the side.
quillset::Result<std::string, std::string> same(bool ok) {
  // The const char* goes through Unexpected and must land on the error side, even though the value
  // type could take it too.
  if (!ok) return quillset::Unexpected("broken");
  // A plain string literal must land on the value side.
  return "fine";
}

TEST(Result, OneTypeOnBothSidesKeepsTheSide) {
  const auto value = same(true);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "fine");
  const auto error = same(false);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "broken");
  EXPECT_EQ(error.value_or("fallback"), "fallback");
  EXPECT_EQ(value.value_or("fallback"), "fine");

  const quillset::Unexpected<std::string> held(std::string("held"));
  // An lvalue Unexpected is copied into the error side.
  quillset::Result<std::string, std::string> copied_error = held;
  EXPECT_FALSE(copied_error.has_value());

  auto assigned = value;
  // Assigning an error over a value switches the side, and the next assignments switch it back and
  // forth.
  assigned = error;
  ASSERT_FALSE(assigned.has_value());
  EXPECT_EQ(assigned.error(), "broken");
  assigned = same(true);
  ASSERT_TRUE(assigned.has_value());
  assigned = quillset::Unexpected(std::string("again"));
  ASSERT_FALSE(assigned.has_value());
  EXPECT_EQ(assigned.error(), "again");
  assigned = std::string("value");
  ASSERT_TRUE(assigned.has_value());
  EXPECT_EQ(std::move(assigned).value(), "value");

  // Construction and reading of both sides work in constant expressions.
  constexpr quillset::Result<int, int> constant_error = quillset::Unexpected(1);
  constexpr quillset::Result<int, int> constant_value = 1;
  static_assert(!constant_error.has_value() && constant_error.error() == 1);
  static_assert(constant_value.has_value() && constant_value.value_or(2) == 1);
}

// An error type with no empty state: a success must not need one.
class Counted {
 public:
  // Every construction, including copies, bumps `constructed`, so the test can prove that none
  // happened.
  explicit Counted(std::string text) : m_text(std::move(text)) { ++constructed; }
  Counted(const Counted& other) : m_text(other.m_text) { ++constructed; }
  const std::string& text() const { return m_text; }
  static inline int constructed = 0;

 private:
  std::string m_text;
};
static_assert(!std::is_default_constructible_v<Counted>);

TEST(Result, VoidSuccessConstructsNoError) {
  Counted::constructed = 0;
  quillset::Result<void, Counted> ok;
  EXPECT_TRUE(ok.has_value());
  quillset::Result<void, Counted> copied = ok;
  EXPECT_TRUE(copied.has_value());
  // Zero constructions means neither the success nor its copy made a Counted.
  EXPECT_EQ(Counted::constructed, 0);

  quillset::Result<void, Counted> failed = quillset::Unexpected(Counted("refused"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "refused");
  // Copying an error copies the Counted and keeps its text.
  quillset::Result<void, Counted> failed_copy = failed;
  ASSERT_FALSE(failed_copy);
  EXPECT_EQ(failed_copy.error().text(), "refused");
}

// Taking the side a Result does not hold stops the process with a message in
// every build, the tested one included, instead of reading the other side's
// bytes as if they were there.
TEST(Result, TakingTheSideItDoesNotHoldStopsWithAMessage) {
  // The threadsafe style re-executes the test binary for each death case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const quillset::Result<std::string, Fault> value = std::string("text");
  const quillset::Result<std::string, Fault> error = quillset::Unexpected(Fault::Bad);
  const quillset::Result<void, std::string> done;
  const quillset::Result<void, std::string> failed = quillset::Unexpected(std::string("broken"));
  EXPECT_DEATH((void)value.error(), "check failed: .*Result::error\\(\\) on a value");
  EXPECT_DEATH((void)error.value(), "check failed: .*Result::value\\(\\) on an error");
  // operator* and operator-> go through the same check as value(), so they fail with the same
  // message.
  EXPECT_DEATH((void)*error, "check failed: .*Result::value\\(\\) on an error");
  EXPECT_DEATH((void)error->size(), "check failed: .*Result::value\\(\\) on an error");
  EXPECT_DEATH((void)done.error(), "check failed: .*Result::error\\(\\) on a value");
  // value() on a void Result still checks the side.
  EXPECT_DEATH(failed.value(), "check failed: .*Result::value\\(\\) on an error");
}

}  // namespace
