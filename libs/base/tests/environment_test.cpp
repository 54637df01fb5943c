#include "quillset/base/testing/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

// An environment a test builds for a child gets the suite's sanitizer
// settings it does not set itself, and no others of this process.
TEST(TestEnvironment, AChildGetsTheSuitesSanitizerSettings) {
  ASSERT_EQ(::setenv("ASAN_OPTIONS", "detect_leaks=0", 1), 0);
  ASSERT_EQ(::setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1), 0);
  ASSERT_EQ(::unsetenv("LSAN_OPTIONS"), 0);
  ASSERT_EQ(::setenv("QUILLSET_TEST_UNRELATED", "1", 1), 0);
  std::map<std::string, std::string> env{{"UBSAN_OPTIONS", "halt_on_error=1"}, {"HOME", "/nonexistent"}};
  quillset::testing::add_sanitizer_options(env);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"ASAN_OPTIONS", "detect_leaks=0"},
                                                     {"HOME", "/nonexistent"},
                                                     {"UBSAN_OPTIONS", "halt_on_error=1"}}));
}

}  // namespace
