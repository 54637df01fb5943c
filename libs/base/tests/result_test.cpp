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

}  // namespace
