/*
 * Checks the Runtime's thread rules by counting this process's threads through their names in
 * /proc/self/task, which is Linux-specific: exactly the configured workers and none before the
 * first use, blocking threads started on demand and ended when idle, survival when a blocking
 * thread cannot start, continuations of block_on running on the caller, workers outliving a
 * throwing task, and a runtime dropped from its own threads. Each test uses its own thread name so
 * that the counts of different runtimes do not mix.
 */
#include "quillset/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "quillset/logging/thread_name.h"

namespace quillset::runtime {
namespace {

using namespace std::chrono_literals;

// Threads of this process whose system name is `name`.
int threads_named(const std::string& name) {
  int count = 0;
  // Each thread's comm file holds the name the system keeps, at most 15 bytes, so callers compare
  // against the truncated name.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    // getline drops the newline that ends the comm file.
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

std::unique_ptr<Runtime> make_runtime(RuntimeConfig config) {
  Result<std::unique_ptr<Runtime>, RuntimeError> created = Runtime::create(std::move(config));
  EXPECT_TRUE(created.has_value());
  return std::move(created).value();
}

TEST(Runtime, StartsExactlyTheConfiguredWorkersWithTheirName) {
  // The 20-byte name is cut by the system to its first 15 bytes, "quillset-plyx-s", which the
  // checks below expect.
  auto runtime = make_runtime({.worker_threads = 2, .thread_name = "quillset-plyx-server"});
  ASSERT_EQ(runtime->worker_count(), 2u);

  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::set<std::string> names;
  std::latch both_running(2);
  // 22 is the 2 paired tasks plus the 20 short ones.
  std::latch done(22);
  auto record = [&] {
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
    names.insert(logging::current_thread_name());
  };
  // Two tasks that wait for each other can only finish on two threads at once.
  for (int i = 0; i < 2; ++i) {
    runtime->spawn([&] {
      record();
      both_running.arrive_and_wait();
      done.count_down();
    });
  }
  // Had a third thread existed, some of these 20 tasks would likely have run on it; seen staying
  // at 2 shows none did.
  for (int i = 0; i < 20; ++i) {
    runtime->spawn([&] {
      record();
      std::this_thread::sleep_for(1ms);
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(seen.size(), 2u);
  // The system keeps the first 15 bytes of a thread name.
  EXPECT_EQ(names, std::set<std::string>{"quillset-plyx-s"});
  // Counts every thread of the process with that name, so 2 also shows that no blocking or extra
  // thread was started.
  EXPECT_EQ(threads_named("quillset-plyx-s"), 2);
}

TEST(Runtime, StartsNoThreadBeforeTheFirstTask) {
  struct Case {
    const char* name;
    const char* thread_name;
    void (*first_use)(Runtime&, std::promise<void>&);
  };
  const Case cases[] = {
      {"a task", "rt-lazy-task", [](Runtime& rt, std::promise<void>& ran) { rt.spawn([&ran] { ran.set_value(); }); }},
      {"a timer", "rt-lazy-timer",
       [](Runtime& rt, std::promise<void>& ran) { rt.spawn_after(1ms, [&ran] { ran.set_value(); }); }},
      {"an executor", "rt-lazy-exec",
       [](Runtime& rt, std::promise<void>& ran) { rt.executor()([&ran] { ran.set_value(); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = make_runtime({.worker_threads = 2, .thread_name = c.thread_name});
    // executor() only captures the runtime's state; the workers start on the executor's first
    // call, not here.
    auto executor = runtime->executor();  // handing out an executor starts nothing
    EXPECT_EQ(threads_named(c.thread_name), 0);
    std::promise<void> ran;
    c.first_use(*runtime, ran);
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    // A single task starts both workers, because start_workers brings up the whole configured
    // count at once.
    EXPECT_EQ(threads_named(c.thread_name), 2);
  }
}

TEST(Runtime, StartsBlockingThreadsOnDemandWithTheSameName) {
  // Only one worker, yet four jobs run at once: blocking threads are counted apart from the
  // workers.
  auto runtime = make_runtime({.worker_threads = 1, .thread_name = "rt-blocking"});
  constexpr int kJobs = 4;
  std::latch all_running(kJobs);
  std::latch done(kJobs);
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> on_runtime{0};
  for (int i = 0; i < kJobs; ++i) {
    // Each job waits for every other one: they only finish when the runtime
    // gave each its own thread.
    ASSERT_TRUE(runtime
                    ->spawn_blocking([&] {
                      {
                        std::lock_guard lock(mutex);
                        names.insert(logging::current_thread_name());
                      }
                      // True on blocking threads too, since run_blocking marks its thread as owned
                      // by the runtime.
                      if (runtime->on_runtime_thread()) ++on_runtime;
                      all_running.arrive_and_wait();
                      done.count_down();
                    })
                    .has_value());
  }
  done.wait();
  EXPECT_EQ(names, std::set<std::string>{"rt-blocking"});
  EXPECT_EQ(on_runtime.load(), kJobs);
  // Blocking work alone starts no worker.
  EXPECT_EQ(threads_named("rt-blocking"), kJobs);
  // The test thread itself belongs to no runtime.
  EXPECT_FALSE(runtime->on_runtime_thread());
}

TEST(Runtime, ABlockingThreadThatCannotStartIsSurvived) {
  // Starts `working` threads for real, then fails as a process at its thread limit does.
  auto starter = [](int working) -> ThreadGrowth::Starter {
    // mutable so that working counts down across calls: after that many real starts every call
    // fails with EAGAIN, which Linux reports as error 11.
    return [working](const std::string& name, ThreadBody body) mutable -> Result<void, std::error_code> {
      if (working-- > 0) return start_detached_thread(name, std::move(body));
      return Unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
  };
  {
    SCOPED_TRACE("no blocking thread at all: the task is refused, its captures released");
    auto created = Runtime::create({.worker_threads = 1, .thread_name = "rt-nothread"}, starter(0));
    ASSERT_TRUE(created.has_value());
    auto released = std::make_shared<int>(0);
    std::weak_ptr<int> watch = released;
    // On failure spawn_blocking takes the task back out of the queue and destroys it before
    // returning, which is why watch has expired.
    auto spawned = (*created)->spawn_blocking([released = std::move(released)] {});
    ASSERT_FALSE(spawned.has_value());
    EXPECT_NE(spawned.error().display().find("os error 11"), std::string::npos) << spawned.error().display();
    EXPECT_TRUE(watch.expired());
  }
  {
    SCOPED_TRACE("a busy blocking thread takes the task once it is free");
    // With one real thread, the second spawn_blocking still succeeds: a blocking thread exists, so
    // the task waits in the queue.
    auto created = Runtime::create({.worker_threads = 1, .thread_name = "rt-onethread"}, starter(1));
    ASSERT_TRUE(created.has_value());
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::promise<void> second_ran;
    // gate keeps the only blocking thread busy, so the second task must wait until go is set.
    ASSERT_TRUE((*created)->spawn_blocking([gate] { gate.wait(); }).has_value());
    ASSERT_TRUE((*created)->spawn_blocking([&second_ran] { second_ran.set_value(); }).has_value());
    go.set_value();
    EXPECT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
  }
}

// Only blocking work runs here, so no worker has started: once the blocking
// thread has been idle for its keep-alive, no thread of the runtime is left.
TEST(Runtime, IdleBlockingThreadsEnd) {
  auto runtime = make_runtime({.worker_threads = 1, .thread_name = "rt-idle", .blocking_keep_alive = 20ms});
  std::latch done(1);
  int while_running = 0;
  ASSERT_TRUE(runtime->spawn_blocking([&] {
    // Counted from inside the task: 1 means the blocking thread alone, with no worker started.
    while_running = threads_named("rt-idle");
    done.count_down();
  }).has_value());
  done.wait();
  EXPECT_EQ(while_running, 1);
  // A thread ends some time after its 20 ms keep-alive, so the count is polled for up to 10 s.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (threads_named("rt-idle") > 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threads_named("rt-idle"), 0);
}

TEST(Runtime, BlockOnRunsContinuationsOnTheCaller) {
  auto runtime = make_runtime({.worker_threads = 2, .thread_name = "rt-timer"});
  const auto start = std::chrono::steady_clock::now();
  const std::thread::id caller = std::this_thread::get_id();
  struct Outcome {
    std::chrono::steady_clock::duration waited;
    bool timer_on_runtime;
    bool continuation_on_caller;
  };
  const Outcome outcome =
      runtime->block_on<Outcome>([&](Runtime::Executor on_caller, std::function<void(Outcome)> finish) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // on_caller and finish are copied because the timer task runs after start has returned.
        runtime->spawn_after(30ms, [&, on_caller, finish] {
          const bool timer_on_runtime = runtime->on_runtime_thread();
          on_caller([&, finish, timer_on_runtime] {
            // finish itself posts the result to the caller's queue, so both hand-overs end on the
            // thread in block_on.
            finish(Outcome{std::chrono::steady_clock::now() - start, timer_on_runtime,
                           std::this_thread::get_id() == caller});
          });
        });
      });
  // The timer runs on the steady clock, so at least 30 ms must have passed.
  EXPECT_GE(outcome.waited, 30ms);
  EXPECT_TRUE(outcome.timer_on_runtime);
  EXPECT_TRUE(outcome.continuation_on_caller);

  // Completing from a runtime thread works as well.
  EXPECT_EQ(runtime->block_on<int>([&](Runtime::Executor, std::function<void(int)> finish) {
    // Completes from a worker thread; block_on wakes because complete queues the result on the
    // caller's queue.
    runtime->spawn([finish] { finish(5); });
  }),
            5);
}

TEST(Runtime, AThrowingTaskDoesNotStopItsWorker) {
  auto runtime = make_runtime({.worker_threads = 1, .thread_name = "rt-throw"});
  // run_worker catches the exception and calls io.run again, so the one worker takes the next
  // task.
  runtime->spawn([] { throw std::runtime_error("task failed"); });
  std::promise<int> ran;
  runtime->spawn([&] { ran.set_value(7); });
  EXPECT_EQ(ran.get_future().get(), 7);
}

TEST(Runtime, MayBeDroppedByItsOwnThreads) {
  struct Case {
    const char* name;
    bool blocking;
  };
  for (const Case& c : {Case{"worker", false}, Case{"blocking thread", true}}) {
    SCOPED_TRACE(c.name);
    // A shared_ptr lets the task hold its own reference alongside the test's.
    std::shared_ptr<Runtime> runtime = make_runtime({.worker_threads = 2, .thread_name = "rt-drop"});
    std::latch released(1);
    std::latch dropped(1);
    // The task waits on released until the test has dropped its reference, so the reset inside it
    // destroys the runtime on its own thread.
    auto drop = [&released, &dropped, held = runtime]() mutable {
      released.wait();
      // The destructor runs on a runtime thread: a worker detaches itself instead of joining, and
      // a blocking thread waits only until it is the last blocking thread left.
      held.reset();
      dropped.count_down();
    };
    if (c.blocking) {
      ASSERT_TRUE(runtime->spawn_blocking(std::move(drop)).has_value());
    } else {
      runtime->spawn(std::move(drop));
    }
    runtime.reset();  // the task now holds the last reference
    released.count_down();
    dropped.wait();
  }
  // Detached threads end on their own after the destructor returns, so the count is polled for up
  // to 5 s before requiring that none is left.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (threads_named("rt-drop") > 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threads_named("rt-drop"), 0);
}

}  // namespace
}  // namespace quillset::runtime
