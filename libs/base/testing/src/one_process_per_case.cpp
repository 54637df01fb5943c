// Linked into the test binaries whose cases share process-wide state (GLib's
// one session bus per process, the process-wide default credential store):
// each case needs a process of its own, which CTest gives it. Run by hand
// with more than one case selected, the binary says so and stops before any
// case has started a peer, so nothing (no bus or keyring daemon) is left
// behind.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdio>
#include <cstdlib>

namespace {

class OneProcessPerCase final : public ::testing::Environment {
 public:
  void SetUp() override {
    const int selected = ::testing::UnitTest::GetInstance()->test_to_run_count();
    if (selected <= 1) {
      return;
    }
    std::fprintf(stderr,
                 "%s: %d cases selected, but each case needs a process of its own (they share process-wide state:"
                 " GLib's session bus, the default credential store).\nRun them through CTest (ctest --preset ci -R <pattern>), or"
                 " one case per run: %s --gtest_filter=<Suite.Case>\n",
                 program_invocation_short_name, selected, program_invocation_short_name);
    std::exit(2);
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new OneProcessPerCase());

}  // namespace
