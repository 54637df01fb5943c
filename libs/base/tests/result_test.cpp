#include "quillset/base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum class Fault { Bad };

quillset::Result<std::unique_ptr<int>, std::string> make(bool ok) {
  if (!ok) return quillset::Unexpected(std::string("broken"));
  return std::make_unique<int>(7);
}

TEST(Result, HoldsMoveOnlyValueOrError) {
  auto good = make(true);
  ASSERT_TRUE(good.has_value());
  std::unique_ptr<int> taken = std::move(good).value();
  EXPECT_EQ(*taken, 7);

  auto bad = make(false);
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

// Taking the side a Result does not hold stops the process with a message in
// every build, the tested one included, instead of reading the other side's
// bytes as if they were there.
TEST(Result, TakingTheSideItDoesNotHoldStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const quillset::Result<std::string, Fault> value = std::string("text");
  const quillset::Result<std::string, Fault> error = quillset::Unexpected(Fault::Bad);
  const quillset::Result<void, std::string> done;
  const quillset::Result<void, std::string> failed = quillset::Unexpected(std::string("broken"));
  EXPECT_DEATH((void)value.error(), "check failed: .*Result::error\\(\\) on a value");
  EXPECT_DEATH((void)error.value(), "check failed: .*Result::value\\(\\) on an error");
  EXPECT_DEATH((void)*error, "check failed: .*Result::value\\(\\) on an error");
  EXPECT_DEATH((void)error->size(), "check failed: .*Result::value\\(\\) on an error");
  EXPECT_DEATH((void)done.error(), "check failed: .*Result::error\\(\\) on a value");
  EXPECT_DEATH(failed.value(), "check failed: .*Result::value\\(\\) on an error");
}

}  // namespace
