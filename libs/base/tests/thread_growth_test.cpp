#include "quillset/base/thread_growth.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quillset {
namespace {

const std::error_code kNoThreads = std::make_error_code(std::errc::resource_unavailable_try_again);

// A starter that runs nothing: it counts the starts and fails them on demand.
struct FakeStarts {
  int asked = 0;
  bool fail = false;
  ThreadGrowth::Starter starter() {
    return [this](const std::string&, ThreadBody) -> Result<void, std::error_code> {
      ++asked;
      if (fail) return Unexpected(kNoThreads);
      return {};
    };
  }
};

TEST(ThreadGrowth, GivesEachJobBeyondTheIdleThreadsAThreadUpToTheLimit) {
  struct Case {
    const char* name;
    int threads_before;  // started (and busy) before the job
    int idle;            // of those, waiting for a job
    std::size_t queued;  // jobs waiting once this one is queued
    std::size_t max_threads;
    int starts;          // threads started for this job
  };
  const Case cases[] = {
      {"the first job", 0, 0, 1, 4, 1},
      {"a job while every thread is busy", 2, 0, 1, 4, 1},
      {"a job an idle thread takes", 2, 1, 1, 4, 0},
      {"two jobs back to back with one idle thread", 2, 1, 2, 4, 1},
      {"at the limit", 4, 0, 3, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStarts starts;
    ThreadGrowth growth("pool", c.max_threads, starts.starter());
    for (int i = 0; i < c.threads_before; ++i) ASSERT_TRUE(growth.grow(static_cast<std::size_t>(i) + 1, [] {}));
    for (int i = 0; i < c.idle; ++i) growth.idle_begins();
    starts.asked = 0;
    ASSERT_TRUE(growth.grow(c.queued, [] {}));
    EXPECT_EQ(starts.asked, c.starts);
    EXPECT_EQ(growth.threads(), static_cast<std::size_t>(c.threads_before + c.starts));
  }
}

TEST(ThreadGrowth, AThreadThatCannotStartIsSurvived) {
  struct Case {
    const char* name;
    int threads_before;
    bool fails;  // the job has no thread to take it
  };
  const Case cases[] = {
      {"no thread left to take the job", 0, true},
      {"a busy thread takes the job later", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStarts starts;
    ThreadGrowth growth("pool", 8, starts.starter());
    for (int i = 0; i < c.threads_before; ++i) ASSERT_TRUE(growth.grow(1, [] {}));
    starts.fail = true;
    auto grown = growth.grow(1, [] {});
    EXPECT_EQ(starts.asked, c.threads_before + 1);
    EXPECT_EQ(growth.threads(), static_cast<std::size_t>(c.threads_before));
    ASSERT_EQ(!grown, c.fails);
    if (!grown) {
      EXPECT_EQ(grown.error(), kNoThreads);
    }
  }
}

TEST(ThreadGrowth, StartsANamedDetachedThread) {
  // The name is given from the starting side: it holds once the start has
  // returned, so the thread reads it only after that.
  std::promise<void> started_here;
  std::promise<std::string> name;
  auto started = start_detached_thread("growth-test-with-a-long-name", [&name, go = started_here.get_future()]() mutable {
    go.wait();
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  ASSERT_TRUE(started);
  started_here.set_value();
  EXPECT_EQ(name.get_future().get(), "growth-test-wit");
}

// The first thing a thread does may be to log, and its line carries the
// thread's name: the name must hold before the body runs, not only once the
// start has returned. A race without a lock: many starts give it its chance.
TEST(ThreadGrowth, AThreadCarriesItsNameBeforeItRunsAnything) {
  constexpr int kStarts = 200;
  std::vector<std::promise<std::string>> names(kStarts);
  for (auto& name : names) {
    std::thread thread = start_named_thread("named-at-start", [&name] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name.set_value(buffer);
    });
    thread.join();
  }
  int unnamed = 0;
  for (auto& name : names) unnamed += name.get_future().get() == "named-at-start" ? 0 : 1;
  EXPECT_EQ(unnamed, 0) << "threads that ran with their creator's name";
}

}  // namespace
}  // namespace quillset
