#include "quillset/base/check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

class Check : public ::testing::Test {
 protected:
  // The checks abort from whatever thread fails them; the re-executing style
  // keeps the child independent of this process's threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Check, AFailedCheckNamesTheConditionTheMessageAndThePlace) {
  const int slots = 0;
  EXPECT_DEATH(QUILLSET_CHECK(slots > 0, "no slot to take"),
               "check_test\\.cpp:[0-9]+: check failed: slots > 0 \\(no slot to take\\)");
}

TEST_F(Check, APassingCheckEvaluatesItsConditionOnce) {
  int evaluated = 0;
  QUILLSET_CHECK(++evaluated == 1, "evaluated once");
  EXPECT_EQ(evaluated, 1);
}

TEST_F(Check, DebugChecksRunInTheTestedBuild) {
  // The ci and sanitize presets keep the debug checks on although their
  // builds may define NDEBUG: a rule the tests break must stop them.
#if QUILLSET_DEBUG_CHECKS_ON
  EXPECT_DEATH(QUILLSET_DEBUG_CHECK(false, "debug rule broken"), "check failed: false \\(debug rule broken\\)");
#else
  int evaluated = 0;
  QUILLSET_DEBUG_CHECK(++evaluated == 1, "not evaluated");
  EXPECT_EQ(evaluated, 0);
#endif
}

#if defined(QUILLSET_DEBUG_CHECKS)
static_assert(QUILLSET_DEBUG_CHECKS_ON, "QUILLSET_DEBUG_CHECKS must turn the debug checks on");
#endif

}  // namespace

namespace {

TEST(TerminateHandler, AnExceptionThatLeavesAThreadIsNamedOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        quillset::install_terminate_handler();
        std::thread([] { throw std::runtime_error("pool job failed"); }).join();
      },
      "terminate called: pool job failed");
}

}  // namespace
