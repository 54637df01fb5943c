/*
 * Tests the task system of the UI app. spawn posts a step to the UI thread, and spawn_background
 * runs work on a pool thread, then brings its result back to a continuation on the UI thread. The
 * returned Task ties both to whoever holds it, so dropping or replacing it keeps the result from
 * being applied. HeadlessApp drives the UI loop through run_until, which serves it until its
 * predicate holds or the timeout passes; with a predicate that is always false it just serves the
 * loop for that long. The second group drives the background pool and the application's end
 * directly: what quitting cancels, drops, waits for or serves, set by each job's OnQuit kind and
 * by any end hold a job has taken.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "quillset/base/cancellation.h"
#include "quillset/gui/entity.h"
#include "quillset/gui/testing/headless_app.h"

namespace quillset::gui {
namespace {

using namespace std::chrono_literals;

// An entity value whose task field owns the work spawned for it, so assigning a new task drops the
// old one.
struct Store {
  int applied = 0;
  Task task;
};

// A fresh headless app for each test; cx is declared after app, so app is built first and cx can
// bind to its context.
class TaskTest : public ::testing::Test {
 protected:
  testing::HeadlessApp app;
  AppContext& cx = app.cx();
};

TEST_F(TaskTest, ForegroundStepRunsLaterOnTheUiThread) {
  bool ran = false;
  const auto ui_thread = std::this_thread::get_id();
  // ran needs no atomic, because the step runs on the UI thread, which is the test's own thread.
  auto task = cx.spawn([&](AppContext&) {
    ran = true;
    EXPECT_EQ(std::this_thread::get_id(), ui_thread);
  });
  EXPECT_FALSE(ran) << "posting never runs the step synchronously";
  ASSERT_TRUE(app.run_until([&] { return ran; }));
}

TEST_F(TaskTest, BackgroundResultComesBackOnTheUiThread) {
  const auto ui_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  std::optional<int> result;
  auto task = cx.spawn_background(
      [&] {
        work_thread = std::this_thread::get_id();
        return 42;
      },
      [&](int value, AppContext&) {
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        result = value;
      });
  ASSERT_TRUE(app.run_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 42);
  // work_thread is read only after the continuation ran, and that comes after the work returned.
  EXPECT_NE(work_thread, ui_thread);
}

TEST_F(TaskTest, DroppedTaskNeverAppliesItsResult) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> work_started{false};
  std::atomic<bool> work_finished{false};
  bool applied = false;
  {
    auto task = cx.spawn_background(
        [gate, &work_started, &work_finished] {
          work_started = true;
          // Keeps the work running until the task has been dropped at the end of the block.
          gate.wait();
          work_finished = true;
          return 1;
        },
        [&](int, AppContext&) { applied = true; });
    // Dropped while the work is running.
    ASSERT_TRUE(app.run_until([&] { return work_started.load(); }));
  }
  // The work may end only now, after its task is gone.
  release.set_value();
  ASSERT_TRUE(app.run_until([&] { return work_finished.load(); }));
  // Serves the loop for 50 ms, long enough for a posted continuation to run if one had been
  // posted.
  app.run_until([] { return false; }, 50ms);
  EXPECT_FALSE(applied);
}

TEST_F(TaskTest, TwoBlockingJobsSubmittedBackToBackRunAtOnceOnAnIdlePool) {
  // One idle thread to start with: the two jobs below must not queue up
  // behind each other on it.
  bool warmed = false;
  // Runs one job to its end, so that the pool starts with exactly one idle thread.
  auto warm = cx.spawn_background([] { return 0; }, [&](int, AppContext&) { warmed = true; });
  ASSERT_TRUE(app.run_until([&] { return warmed; }));
  std::promise<void> second_started;
  auto started = second_started.get_future().share();
  std::atomic<bool> first_saw_second{false};
  // The first job blocks for up to 5 s on the second one's start; it sees the start only if the
  // pool runs the second job on another thread while the first still blocks.
  cx.spawn_background_detached(OnQuit::Cancel, [started, &first_saw_second] {
    first_saw_second = started.wait_for(5s) == std::future_status::ready;
  });
  bool second_ran = false;
  auto task = cx.spawn_background([&second_started] { second_started.set_value(); },
                                  [&](AppContext&) { second_ran = true; });
  ASSERT_TRUE(app.run_until([&] { return second_ran; }, 10s));
  EXPECT_TRUE(app.run_until([&] { return first_saw_second.load(); }, 10s));
}

TEST_F(TaskTest, DroppedForegroundStepNeverRuns) {
  bool ran = false;
  { auto task = cx.spawn([&](AppContext&) { ran = true; }); }
  // Gives the loop 30 ms in which the dropped step would have run.
  app.run_until([] { return false; }, 30ms);
  EXPECT_FALSE(ran);
}

TEST_F(TaskTest, PoolWithTwoLongBlockingJobsStillRunsAThird) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Two jobs hold two threads until the gate opens, so the third can run within 2 s only if the
  // pool starts another thread for it.
  cx.spawn_background_detached(OnQuit::Cancel, [gate] { gate.wait(); });
  cx.spawn_background_detached(OnQuit::Cancel, [gate] { gate.wait(); });
  bool third_done = false;
  auto task = cx.spawn_background([] { return 3; }, [&](int, AppContext&) { third_done = true; });
  EXPECT_TRUE(app.run_until([&] { return third_done; }, 2s));
  // Opens the gate so the two detached jobs end.
  release.set_value();
}

TEST_F(TaskTest, EntityTaskUpdatesItsEntityThroughAWeakHandle) {
  auto store = cx.new_entity(Store{});
  int notified = 0;
  cx.observe(store, [&](const Entity<Store>&, AppContext&) { ++notified; }).detach();
  store.update(cx, [](Store& s, Context<Store>& scx) {
    // The continuation gets a WeakEntity, not the store, and reaches the store only through update
    // on it.
    s.task = scx.spawn_background([] { return 5; },
                                  [](WeakEntity<Store> self, int value, AppContext& cx) {
                                    (void)self.update(cx, [&](Store& s, Context<Store>& scx) {
                                      s.applied = value;
                                      scx.notify();
                                    });
                                  });
  });
  ASSERT_TRUE(app.run_until([&] { return store.read(cx).applied == 5; }));
  // The single notify inside the continuation reaches the observer exactly once.
  EXPECT_EQ(notified, 1);
}

TEST_F(TaskTest, ReplacingATaskCancelsTheOldOne) {
  auto store = cx.new_entity(Store{});
  std::promise<void> release;
  auto gate = release.get_future().share();
  store.update(cx, [&](Store& s, Context<Store>& scx) {
    s.task = scx.spawn_background(
        [gate] {
          gate.wait();
          return 1;
        },
        [](WeakEntity<Store> self, int value, AppContext& cx) {
          (void)self.update(cx, [&](Store& s, Context<Store>&) { s.applied += value; });
        });
    // Assigning the second task drops the first while its work still waits on the gate, so its 1
    // must never be added.
    s.task = scx.spawn_background([] { return 10; },
                                  [](WeakEntity<Store> self, int value, AppContext& cx) {
                                    (void)self.update(cx, [&](Store& s, Context<Store>&) { s.applied += value; });
                                  });
  });
  release.set_value();
  ASSERT_TRUE(app.run_until([&] { return store.read(cx).applied >= 10; }));
  app.run_until([] { return false; }, 50ms);
  // Exactly 10 after a further 50 ms: the first task's 1 would have made it 11.
  EXPECT_EQ(store.read(cx).applied, 10);
}

TEST_F(TaskTest, ChainStepsShareTheTask) {
  int steps = 0;
  auto task = cx.spawn_background([] { return 1; }, [&](int, AppContext& cx, TaskScope& scope) {
    ++steps;
    // spawn_background_in with the step's scope makes the second step part of the same task, so
    // the same Task handle governs both.
    cx.spawn_background_in(scope, [] { return 2; }, [&](int, AppContext&) { ++steps; });
  });
  ASSERT_TRUE(app.run_until([&] { return steps == 2; }));

  // Dropping the task between two steps stops the chain.
  std::promise<void> release;
  auto gate = release.get_future().share();
  int second_chain = 0;
  auto chain = std::make_unique<Task>(cx.spawn_background([] { return 1; }, [&, gate](int, AppContext& cx, TaskScope& scope) {
    ++second_chain;
    cx.spawn_background_in(scope, [gate] { gate.wait(); return 2; }, [&](int, AppContext&) { ++second_chain; });
  }));
  ASSERT_TRUE(app.run_until([&] { return second_chain == 1; }));
  // The task is dropped while the second step's work is held, then the work is released: the
  // second continuation must not run, leaving the count at 1.
  chain.reset();
  release.set_value();
  app.run_until([] { return false; }, 50ms);
  EXPECT_EQ(second_chain, 1);
}

TEST_F(TaskTest, FailureOfBackgroundWorkReachesTheUiThread) {
  bool applied = false;
  auto task = cx.spawn_background([]() -> int { throw std::runtime_error("work failed"); },
                                  [&](int, AppContext&) { applied = true; });
  // The work's exception is rethrown out of run_until on the UI thread, and the continuation is
  // skipped.
  EXPECT_THROW(app.run_until([] { return false; }, 2s), std::runtime_error);
  EXPECT_FALSE(applied);
}

TEST_F(TaskTest, ResultsMayBeMoveOnly) {
  std::unique_ptr<int> got;
  // The unique_ptr is moved from the work to the continuation and then into got, with no copy
  // along the way.
  auto task = cx.spawn_background([] { return std::make_unique<int>(9); },
                                  [&](std::unique_ptr<int> value, AppContext&) { got = std::move(value); });
  ASSERT_TRUE(app.run_until([&] { return got != nullptr; }));
  EXPECT_EQ(*got, 9);
}

// An entity value that notes the thread its last handle was released on.
struct ReleaseProbe {
  struct Log {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<Log> log;
  ReleaseProbe(std::shared_ptr<Log> log) : log(std::move(log)) {}
  // The defaulted move leaves the source with an empty log, so only the last holder of a probe
  // records its release.
  ReleaseProbe(ReleaseProbe&& other) noexcept = default;
  // Records the thread of each destruction that still has a log, which is the thread where the
  // entity's last handle was released.
  ~ReleaseProbe() {
    if (log) {
      std::lock_guard lock(log->mutex);
      log->threads.push_back(std::this_thread::get_id());
    }
  }
};

std::size_t released(const ReleaseProbe::Log& log) {
  // The lock needs a mutable mutex, so the const is cast away; every Log here is made non-const by
  // make_shared.
  auto& mutable_log = const_cast<ReleaseProbe::Log&>(log);
  std::lock_guard lock(mutable_log.mutex);
  return mutable_log.threads.size();
}

TEST_F(TaskTest, ContinuationCapturesAreReleasedOnTheUiThreadOnEveryPath) {
  const auto ui_thread = std::this_thread::get_id();
  auto log = std::make_shared<ReleaseProbe::Log>();
  // Enough tasks dropped at once that each path of dropping, before or after the work starts, is
  // likely to occur.
  constexpr std::size_t kDropped = 200;
  std::size_t probes = 0;

  // Dropped at once: most of these works never start.
  for (std::size_t i = 0; i < kDropped; ++i, ++probes) {
    auto probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(log));
    // The task dies at the end of each pass, so the continuation's copy of probe is the last
    // handle to that entity.
    auto task = cx.spawn_background([] { return 1; }, [probe](int, AppContext&) { (void)probe; });
  }
  // Dropped while the work runs.
  {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> started{false};
    auto probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(log));
    ++probes;
    {
      auto task = cx.spawn_background(
          [gate, &started] {
            started = true;
            gate.wait();
          },
          [probe](AppContext&) { (void)probe; });
      // Replacing the local handle leaves the continuation's capture as the only handle to the
      // logged probe; the new probe has no log and records nothing.
      probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(nullptr));
      ASSERT_TRUE(app.run_until([&] { return started.load(); }));
    }
    release.set_value();
  }
  // Ran to its end and applied.
  bool applied = false;
  {
    auto probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(log));
    ++probes;
    auto task = cx.spawn_background([] { return 2; }, [probe, &applied](int, AppContext&) { applied = true; });
    probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(nullptr));
    ASSERT_TRUE(app.run_until([&] { return applied; }));
  }
  // The work threw.
  {
    auto probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(log));
    ++probes;
    auto task = cx.spawn_background([]() -> int { throw std::runtime_error("work failed"); },
                                    [probe](int, AppContext&) { (void)probe; });
    probe = cx.new_entity<ReleaseProbe>(ReleaseProbe(nullptr));
    // The work's exception comes out of run_until before the count can be met; the count is
    // checked again below.
    EXPECT_THROW(app.run_until([&] { return released(*log) == probes; }, 5s), std::runtime_error);
  }

  // Every logged probe must be released, one entry for each counted probe.
  ASSERT_TRUE(app.run_until([&] { return released(*log) == probes; }, 10s));
  // Waits for the pool to finish too, so a release that happened on a worker thread would already
  // be in the log.
  ASSERT_TRUE(app.run_until_background_settled());
  std::lock_guard lock(log->mutex);
  std::size_t off_ui_thread = 0;
  for (const auto& thread : log->threads) {
    // Any entry from a thread other than the UI thread counts as a release made elsewhere.
    off_ui_thread += thread == ui_thread ? 0 : 1;
  }
  EXPECT_EQ(off_ui_thread, 0u) << "of " << log->threads.size() << " continuations";
}

TEST_F(TaskTest, BackgroundSettledWaitsForEveryReplyButNotDetachedWork) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Detached work held on the gate must not keep run_until_background_settled from returning.
  cx.spawn_background_detached(OnQuit::Cancel, [gate] { gate.wait(); });
  int applied = 0;
  auto first = cx.spawn_background([] { return 1; }, [&](int, AppContext&) { ++applied; });
  auto dropped = cx.spawn_background([] { return 2; }, [&](int, AppContext&) { ++applied; });
  // Assigning an empty Task drops the second one, so only the first reply is applied.
  dropped = Task();
  ASSERT_TRUE(app.run_until_background_settled());
  EXPECT_EQ(applied, 1);
  // Opens the gate so the detached job ends.
  release.set_value();
}

}  // namespace
}  // namespace quillset::gui

namespace quillset::gui {
namespace {

// Sets `released` when the job's captures go.
struct ReleaseMark {
  explicit ReleaseMark(std::shared_ptr<std::atomic<bool>> released) : released(std::move(released)) {}
  // The defaulted move leaves the source empty, so only the last mark sets the flag when the job's
  // captures are destroyed.
  ReleaseMark(ReleaseMark&& other) noexcept = default;
  ~ReleaseMark() {
    if (released) *released = true;
  }
  std::shared_ptr<std::atomic<bool>> released;
};

// Resolves `fired` when the current cancellation of the job fires.
struct CancellationWatch {
  std::promise<void> fired;
  std::future<void> seen = fired.get_future();
  void wait_in_job() {
    // std::stop_callback runs at once if cancellation was already requested, and otherwise when it
    // is requested; the wait is bounded at 10 s so the job ends even without a cancel.
    const std::stop_callback on_cancel(current_cancellation(), [this] { fired.set_value(); });
    (void)seen.wait_for(10s);
  }
};

// Starts `working` threads for real, then fails as a process at its thread limit does.
struct LimitedStarts {
  int working = 0;
  ThreadGrowth::Starter starter() {
    return [this](const std::string& name, ThreadBody body) -> Result<void, std::error_code> {
      // Post-decrement: with working = 2, the first two starts run real threads, and every start
      // after that fails with resource_unavailable_try_again, as creating a thread does at the
      // process limit.
      if (working-- > 0) return start_detached_thread(name, std::move(body));
      return Unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
  }
};

TEST(BackgroundShutdown, QuittingCancelsWhatRunsDropsWhatWaitsAndLetsBlockingWorkFinish) {
  // Exactly two real threads, so once both jobs below are running, any later job can only wait in
  // the queue.
  LimitedStarts starts{.working = 2};
  auto pool = detail::make_background_pool(starts.starter());
  std::promise<void> both_running;
  std::atomic<int> running{0};
  auto started = [&] {
    // Whichever of the two jobs starts second sets the promise, so it is set exactly once.
    if (++running == 2) both_running.set_value();
  };

  CancellationWatch cancel_job;
  pool->submit([&] {
    started();
    cancel_job.wait_in_job();
  });
  CancellationWatch block_job;
  std::promise<void> release_block;
  auto block_gate = release_block.get_future();
  std::atomic<bool> block_finished{false};
  pool->submit(
      [&] {
        started();
        // The same kind of watch as cancel_job's, registered inline so that the job can go on to
        // wait for its own gate.
        const std::stop_callback on_cancel(current_cancellation(), [&] { block_job.fired.set_value(); });
        (void)block_gate.wait_for(10s);
        block_finished = true;
      },
      OnQuit::Block);
  ASSERT_EQ(both_running.get_future().wait_for(10s), std::future_status::ready);

  // Both threads are busy: these two wait in the queue.
  std::atomic<bool> queued_cancel_ran{false};
  auto queued_cancel_released = std::make_shared<std::atomic<bool>>(false);
  // The queued Cancel job carries a ReleaseMark, so the test can see its captures go without it
  // ever running.
  pool->submit([&, mark = ReleaseMark(queued_cancel_released)] { queued_cancel_ran = true; });
  std::atomic<bool> queued_block_ran{false};
  pool->submit([&] { queued_block_ran = true; }, OnQuit::Block);

  // Beginning shutdown must at once cancel the running Cancel job and drop the queued one, while
  // leaving both Block jobs alone.
  pool->begin_shutdown();
  EXPECT_EQ(cancel_job.seen.wait_for(0s), std::future_status::ready) << "the running job was not cancelled at once";
  EXPECT_TRUE(queued_cancel_released->load()) << "the queued job was kept";
  EXPECT_EQ(block_job.seen.wait_for(0s), std::future_status::timeout) << "blocking work was cancelled";

  release_block.set_value();
  // Returns true because all blocking work ended within the limit, including the queued Block job,
  // which still ran after shutdown began.
  EXPECT_TRUE(pool->finish_shutdown(10s));
  EXPECT_TRUE(block_finished.load());
  EXPECT_TRUE(queued_block_ran.load()) << "blocking work that waited in the queue never ran";
  EXPECT_FALSE(queued_cancel_ran.load());
}

TEST(BackgroundShutdown, BlockingWorkStillRunningAtTheLimitIsCancelledAndLeft) {
  auto pool = detail::make_background_pool();
  CancellationWatch job;
  std::promise<void> entered;
  pool->submit(
      [&] {
        entered.set_value();
        job.wait_in_job();
      },
      OnQuit::Block);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // The Block job stays blocked until it is cancelled, so finish_shutdown gives up after 50 ms and
  // returns false; the watch firing then shows the job was cancelled and left to run out.
  EXPECT_FALSE(pool->finish_shutdown(50ms));
  EXPECT_EQ(job.seen.wait_for(10s), std::future_status::ready);
}

TEST(BackgroundShutdown, TheApplicationsEndRunsItsQuitHandlersFirstAndNeverWaitsForCancelledWork) {
  std::vector<std::string> order;
  std::mutex order_lock;
  auto note = [&](std::string what) {
    std::lock_guard guard(order_lock);
    order.push_back(std::move(what));
  };
  std::promise<void> entered;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> finished;
  auto job_finished = finished.get_future();
  std::optional<Task> task;
  {
    testing::HeadlessApp app;
    // detach keeps the quit handler registered after the returned handle goes.
    app.cx().on_quit([&](AppContext&) { note("quit handler"); }).detach();
    task = app.cx().spawn_background(
        [&, gate] {
          const std::stop_callback on_cancel(current_cancellation(), [&] { note("cancelled"); });
          entered.set_value();
          (void)gate.wait_for(10s);
          finished.set_value();
          return 0;
        },
        [](int, AppContext&) {});
    // Leaving this block destroys the app while the job is still inside its work.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  }
  // The app's end returned while the job still waited on the gate: a Cancel job is cancelled, not
  // waited for.
  EXPECT_EQ(job_finished.wait_for(0s), std::future_status::timeout) << "the end waited for cancelled work";
  release.set_value();
  EXPECT_EQ(job_finished.wait_for(10s), std::future_status::ready);
  // The task outlived its app and is dropped only after its job has finished.
  task.reset();
  std::lock_guard guard(order_lock);
  // Quit handlers run before running work is cancelled.
  EXPECT_EQ(order, (std::vector<std::string>{"quit handler", "cancelled"}));
}

// Work whose loss loses data, in the three shapes the program gives it: a
// Block chain that goes on with a second background step, a Block job whose
// task is dropped before it starts, and a Cancel job that holds the end once
// it has passed its point of no return and hands the hold on with its result
// to a UI step, which starts a Block job. The end waits for each, serving
// the UI steps, and none of them sees its cancellation fire at the quit.
TEST(BackgroundShutdown, TheEndServesAndWaitsForEveryShapeOfWorkThatMustNotBeLost) {
  testing::HeadlessApp app;
  AppContext& cx = app.cx();
  std::promise<void> release;
  const std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> cancelled_seen{0};
  // Waits for the gate; counts a cancellation that fires meanwhile.
  auto held_work = [gate, &cancelled_seen] {
    const std::stop_callback on_cancel(current_cancellation(), [&cancelled_seen] { ++cancelled_seen; });
    (void)gate.wait_for(10s);
  };

  std::atomic<bool> second_step_started{false};
  std::atomic<bool> second_step_ran{false};
  // A Block chain: its second step, spawned in the chain's scope, must take on the Block kind.
  Task chain = cx.spawn_background(
      OnQuit::Block, [] { return 1; },
      [&](int, AppContext& step_cx, TaskScope& scope) {
        step_cx.spawn_background_in(
            scope,
            [&, held_work] {
              second_step_started = true;
              held_work();
              second_step_ran = true;
              return 2;
            },
            [](int, AppContext&) {});
      });

  // A Block job whose task is dropped at once, before its work can start; Block work still runs.
  std::atomic<bool> dropped_ran{false};
  { Task dropped = cx.spawn_background(OnQuit::Block, [&] { dropped_ran = true; return 0; }, [](int, AppContext&) {}); }

  std::promise<EndHold> handed;
  std::atomic<bool> hold_taken{false};
  std::atomic<bool> handed_on_ran{false};
  // A Cancel job that takes the hold before the quit begins, so the hold is granted; it passes the
  // hold through the promise to receive's work and then on to its continuation.
  cx.spawn_background_detached(OnQuit::Cancel, [&, held_work] {
    auto hold = hold_the_end();
    hold_taken = hold.has_value();
    held_work();
    if (hold) handed.set_value(std::move(*hold));
  });
  // Already waiting when the quit comes, as the sign-in's receive is.
  std::atomic<bool> receiving{false};
  Task receive = cx.spawn_background(
      [&] {
        receiving = true;
        return std::make_shared<EndHold>(handed.get_future().get());
      },
      [&](std::shared_ptr<EndHold> hold, AppContext& step_cx) {
        step_cx.spawn_background_detached(OnQuit::Block, [&] { handed_on_ran = true; });
        // The hold is released only after the Block job is spawned, so at no moment does the end
        // have neither of them to wait for.
        hold->release();
      });

  // The quit starts only once the hold is taken, receive is waiting and the chain's second step is
  // running.
  ASSERT_TRUE(app.run_until([&] { return hold_taken.load() && receiving.load() && second_step_started.load(); }));
  // The quit begins before the gate opens, so each held job is running when the quit comes;
  // serve_blocking_work then runs UI steps until no blocking work is left.
  app.core().begin_quit();
  release.set_value();
  app.core().serve_blocking_work();
  EXPECT_EQ(app.core().pool().blocking_count(), 0u);
  EXPECT_TRUE(second_step_ran.load()) << "the chain's second step lost the chain's kind";
  EXPECT_TRUE(dropped_ran.load()) << "dropping the task skipped blocking work";
  EXPECT_TRUE(handed_on_ran.load()) << "the end did not serve the step the hold was handed to";
  EXPECT_EQ(cancelled_seen.load(), 0) << "work the end waits for saw the quit's cancellation";
}

TEST(BackgroundShutdown, WorkThatAsksToHoldTheEndOnceQuittingHasBegunIsRefused) {
  testing::HeadlessApp app;
  app.core().begin_quit();
  std::promise<bool> held;
  // A plain thread is no job, so hold_the_end still has a value there even after quitting began.
  std::thread([&] { held.set_value(hold_the_end().has_value()); }).join();
  EXPECT_TRUE(held.get_future().get()) << "outside any job there is no end to hold";
  std::promise<bool> in_job;
  auto answer = in_job.get_future();
  // A Block job still runs while quitting; as a Cancel job's would, its ask
  // comes after the quit began.
  app.core().pool().submit([&] { in_job.set_value(hold_the_end().has_value()); }, OnQuit::Block);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  // The ask comes from a job after the quit began, so it is refused.
  EXPECT_FALSE(answer.get());
}

TEST(BackgroundShutdown, JobsSubmittedAfterTheEndAreDroppedNotRun) {
  auto pool = detail::make_background_pool();
  // Ends a pool that never had any work.
  EXPECT_TRUE(pool->finish_shutdown(1s));
  std::atomic<bool> ran{false};
  auto released = std::make_shared<std::atomic<bool>>(false);
  pool->submit([&ran, mark = ReleaseMark(released)] { ran = true; });
  // A job submitted after the end is not queued: its captures are destroyed inside submit.
  EXPECT_TRUE(released->load()) << "the dropped job's captures go at once";
  EXPECT_TRUE(pool->finish_shutdown(1s));
  EXPECT_FALSE(ran.load());
}

TEST(BackgroundShutdown, AThreadThatCannotStartIsSurvived) {
  {
    SCOPED_TRACE("no thread at all: the job is dropped at once");
    // With working at 0 every start fails, so the pool has no thread and drops the job at once.
    LimitedStarts starts;
    auto pool = detail::make_background_pool(starts.starter());
    std::atomic<bool> ran{false};
    auto released = std::make_shared<std::atomic<bool>>(false);
    pool->submit([&ran, mark = ReleaseMark(released)] { ran = true; });
    EXPECT_TRUE(released->load());
    EXPECT_EQ(pool->thread_count(), 0u);
    EXPECT_TRUE(pool->finish_shutdown(1s));
    EXPECT_FALSE(ran.load());
  }
  {
    SCOPED_TRACE("a busy thread takes the job once it is free");
    LimitedStarts starts{.working = 1};
    auto pool = detail::make_background_pool(starts.starter());
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::promise<void> second_ran;
    pool->submit([gate] { gate.wait(); });
    // The only thread is busy and no second can start, so this job waits until the first one is
    // released.
    pool->submit([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(pool->thread_count(), 1u);
    go.set_value();
    EXPECT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(pool->finish_shutdown(10s));
  }
}

}  // namespace
}  // namespace quillset::gui
