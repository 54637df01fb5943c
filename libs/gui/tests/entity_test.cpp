/*
 * Tests the entity and observer model on a headless application. Entities are created and updated
 * through an AppContext, and a notify inside an update queues observers that run once, after the
 * outermost update ends. A subscription ends when dropped, when either side is released, or when
 * its callback returns Unsubscribe. A weak handle fails with Released after the last strong handle
 * goes. Death tests check that reading an entity during its own build always stops the process,
 * and with debug checks on, that reentrant access and each listed UI-state call made from another
 * thread stop it too.
 */
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quillset/gui/entity.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"
#include "quillset/gui/testing/headless_app.h"

namespace quillset::gui {
namespace {

struct Counter {
  int value = 0;
};

struct Recorder {
  std::vector<std::string> events;
};

// cx binds into app, so app must stay declared first: members are initialised in declaration
// order.
class EntityTest : public ::testing::Test {
 protected:
  testing::HeadlessApp app;
  AppContext& cx = app.cx();
};

TEST_F(EntityTest, ObserverRunsAfterTheUpdateOncePerNotify) {
  auto counter = cx.new_entity(Counter{});
  std::vector<std::string> log;
  // The returned subscription lives in a local; dropping it would stop the observer.
  auto subscription = cx.observe(counter, [&](const Entity<Counter>& c, AppContext& cx) {
    log.push_back("observed " + std::to_string(c.read(cx).value));
  });

  counter.update(cx, [&](Counter& c, Context<Counter>& ecx) {
    c.value = 1;
    ecx.notify();
    log.push_back("update end");
  });
  // The observer runs only after the update body returns, so "update end" is logged first.
  EXPECT_EQ(log, (std::vector<std::string>{"update end", "observed 1"}));

  // Several notifications before the flush run the observer once.
  counter.update(cx, [&](Counter& c, Context<Counter>& ecx) {
    c.value = 2;
    ecx.notify();
    ecx.notify();
  });
  // Two notifies in one update give a single observer call, so the log grows from 2 entries to 3.
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back(), "observed 2");

  // An update without notify runs nobody.
  counter.update(cx, [](Counter& c, Context<Counter>&) { c.value = 3; });
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(EntityTest, NestedUpdatesFlushWhenTheOutermostEnds) {
  auto a = cx.new_entity(Counter{});
  auto b = cx.new_entity(Counter{});
  std::vector<std::string> log;
  auto sa = cx.observe(a, [&](const Entity<Counter>&, AppContext&) { log.push_back("a"); });
  auto sb = cx.observe(b, [&](const Entity<Counter>&, AppContext&) { log.push_back("b"); });

  a.update(cx, [&](Counter&, Context<Counter>& acx) {
    acx.notify();
    // Passing acx makes this a nested update, so b's observer waits for a's update to end. The
    // expected order a then b matches the order of the notifies.
    b.update(acx, [&](Counter&, Context<Counter>& bcx) { bcx.notify(); });
    log.push_back("inner done");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"inner done", "a", "b"}));
}

TEST_F(EntityTest, ObserverThatNotifiesIsNotReentered) {
  auto a = cx.new_entity(Counter{});
  int depth = 0;
  int max_depth = 0;
  int calls = 0;
  auto subscription = cx.observe(a, [&](const Entity<Counter>& observed, AppContext& cx) {
    ++depth;
    max_depth = std::max(max_depth, depth);
    if (++calls < 3) {
      // This notify queues another run after the current call returns instead of reentering it.
      // calls goes 1, 2, 3 and stops there, while depth never passes 1.
      observed.update(cx, [](Counter&, Context<Counter>& ecx) { ecx.notify(); });
    }
    --depth;
  });
  a.update(cx, [](Counter&, Context<Counter>& ecx) { ecx.notify(); });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(max_depth, 1);
}

TEST_F(EntityTest, DroppedSubscriptionStopsAndDetachedOneLivesWithItsEntities) {
  auto source = cx.new_entity(Counter{});
  int dropped_calls = 0;
  int detached_calls = 0;
  {
    auto dropped = cx.observe(source, [&](const Entity<Counter>&, AppContext&) { ++dropped_calls; });
  }
  // A detached subscription stays until its entity goes. The count of 1 below shows the dropped
  // one was removed.
  cx.observe(source, [&](const Entity<Counter>&, AppContext&) { ++detached_calls; }).detach();
  source.update(cx, [](Counter&, Context<Counter>& ecx) { ecx.notify(); });
  EXPECT_EQ(dropped_calls, 0);
  EXPECT_EQ(detached_calls, 1);
  EXPECT_EQ(app.core().observer_count(source.id()), 1u);
}

TEST_F(EntityTest, EntityObserverEndsWhenEitherSideIsGone) {
  auto source = cx.new_entity(Counter{});
  int calls = 0;
  // The builder gets a context before the value exists, which lets the Recorder subscribe while it
  // is being built.
  std::optional<Entity<Recorder>> observer = cx.new_entity<Recorder>([&](Context<Recorder>& rcx) {
    rcx.observe(source, [&](Recorder& r, const Entity<Counter>&, Context<Recorder>&) {
         r.events.push_back("seen");
         ++calls;
       })
        .detach();
    return Recorder{};
  });
  source.update(cx, [](Counter&, Context<Counter>& ecx) { ecx.notify(); });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(observer->read(cx).events.size(), 1u);

  // The observing entity goes: the next notification ends the subscription.
  observer.reset();
  source.update(cx, [](Counter&, Context<Counter>& ecx) { ecx.notify(); });
  // No callback runs for the released observer, and the source is left with no observers.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(app.core().observer_count(source.id()), 0u);
}

TEST_F(EntityTest, ReleasedObservedEntityTakesItsObserversAlong) {
  std::optional<Entity<Counter>> source = cx.new_entity(Counter{});
  const EntityId id = source->id();
  cx.observe(*source, [](const Entity<Counter>&, AppContext&) {}).detach();
  EXPECT_EQ(app.core().observer_count(id), 1u);
  source.reset();
  // Releasing the observed entity removes its observers at once, without waiting for a notify.
  EXPECT_EQ(app.core().observer_count(id), 0u);
}

TEST_F(EntityTest, ObserverCanUnsubscribeItself) {
  auto source = cx.new_entity(Counter{});
  int calls = 0;
  cx.observe(source, [&](const Entity<Counter>&, AppContext&) {
      ++calls;
      // Returning Unsubscribe ends the subscription after this call; callbacks returning void stay
      // subscribed.
      return ObserverOutcome::Unsubscribe;
    }).detach();
  for (int i = 0; i < 2; ++i) {
    source.update(cx, [](Counter&, Context<Counter>& ecx) { ecx.notify(); });
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(EntityTest, WeakHandleUpgradesWhileTheEntityLives) {
  std::optional<Entity<Counter>> strong = cx.new_entity(Counter{7});
  WeakEntity<Counter> weak = strong->downgrade();
  ASSERT_TRUE(weak.upgrade().has_value());
  // update on a weak handle wraps the callback's return value, or an EntityError when the entity
  // is gone.
  auto read = weak.update(cx, [](Counter& c, Context<Counter>&) { return c.value; });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, 7);

  strong.reset();
  EXPECT_FALSE(weak.upgrade().has_value());
  auto gone = weak.update(cx, [](Counter& c, Context<Counter>&) { return c.value; });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), EntityError::Released);
}

// Reading a value that is not there yet would read freed or unbuilt memory:
// this check is on in every build.
TEST_F(EntityTest, ReadingAnEntityInsideItsOwnBuildStops) {
  // The "threadsafe" style re-executes the test binary for the child instead of only forking,
  // which suits a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(cx.new_entity<Counter>([](Context<Counter>& ecx) {
    (void)ecx.entity().read(ecx);
    return Counter{};
  }),
               "check failed: .*entity read before its value was built");
}

#if QUILLSET_DEBUG_CHECKS_ON

TEST_F(EntityTest, ReadingOrUpdatingAnEntityDuringItsUpdateStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto counter = cx.new_entity(Counter{});
  // Reading the entity that is currently inside its own update callback.
  EXPECT_DEATH(counter.update(cx, [&](Counter&, Context<Counter>& ecx) { (void)counter.read(ecx); }),
               "check failed: .*entity read while it is being updated");
  EXPECT_DEATH(counter.update(cx, [&](Counter&, Context<Counter>& ecx) {
    // A second update of the entity nested inside its own update.
    counter.update(ecx, [](Counter&, Context<Counter>&) {});
  }),
               "check failed: .*entity updated while it is already being updated");
}

// Each operation below touches state that only the UI thread may touch; done
// from another thread it must stop the process, not race.
TEST_F(EntityTest, EveryUiThreadOperationStopsWhenCalledFromAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    // Runs on the UI thread and returns what the other thread then does.
    std::function<std::function<void()>(AppContext&)> prepare;
  };
  using Off = std::function<void()>;
  // prepare runs on the UI thread, where creating the entity or subscription the closure needs is
  // allowed; only the returned closure runs off the thread.
  const Case cases[] = {
      {"new_entity", [](AppContext& cx) -> Off { return [&cx] { (void)cx.new_entity(Counter{}); }; }},
      {"observe",
       [](AppContext& cx) -> Off {
         auto e = cx.new_entity(Counter{});
         return [&cx, e] { cx.observe(e, [](const Entity<Counter>&, AppContext&) {}).detach(); };
       }},
      {"read",
       [](AppContext& cx) -> Off {
         auto e = cx.new_entity(Counter{});
         return [&cx, e] { (void)e.read(cx); };
       }},
      {"update",
       [](AppContext& cx) -> Off {
         auto e = cx.new_entity(Counter{});
         return [&cx, e] { e.update(cx, [](Counter& c, Context<Counter>&) { ++c.value; }); };
       }},
      {"last handle dropped",
       [](AppContext& cx) -> Off {
         // A shared optional lets the closure drop the last strong handle, while the std::function
         // stays copyable.
         auto e = std::make_shared<std::optional<Entity<Counter>>>(cx.new_entity(Counter{}));
         return [e] { e->reset(); };
       }},
      {"subscription dropped",
       [](AppContext& cx) -> Off {
         auto e = cx.new_entity(Counter{});
         // The closure holds the entity too, so only the subscription's reset is tested off the
         // thread.
         auto s = std::make_shared<Subscription>(cx.observe(e, [](const Entity<Counter>&, AppContext&) {}));
         return [e, s] { s->reset(); };
       }},
      {"set_identity", [](AppContext& cx) -> Off { return [&cx] { cx.set_identity({"org.example.App", "App"}); }; }},
      {"identity", [](AppContext& cx) -> Off { return [&cx] { (void)cx.identity(); }; }},
      {"activate", [](AppContext& cx) -> Off { return [&cx] { cx.activate(Activation::Polite); }; }},
      {"quit", [](AppContext& cx) -> Off { return [&cx] { cx.quit(); }; }},
      {"open_url", [](AppContext& cx) -> Off { return [&cx] { cx.open_url("https://example.com/"); }; }},
      {"assets", [](AppContext& cx) -> Off { return [&cx] { (void)cx.assets(); }; }},
      {"set_asset_source", [](AppContext& cx) -> Off { return [&cx] { cx.set_asset_source(nullptr); }; }},
      {"open_window",
       [](AppContext& cx) -> Off {
         return [&cx] { (void)cx.open_window(WindowOptions{}, [](Window&, AppContext&) -> AnyView { std::abort(); }); };
       }},
      {"windows", [](AppContext& cx) -> Off { return [&cx] { (void)cx.windows(); }; }},
      {"on_window_closed",
       [](AppContext& cx) -> Off { return [&cx] { cx.on_window_closed([](AppContext&) {}).detach(); }; }},
      {"focus_handle", [](AppContext& cx) -> Off { return [&cx] { (void)cx.focus_handle(); }; }},
      {"set_color_resolver", [](AppContext& cx) -> Off { return [&cx] { cx.set_color_resolver(nullptr); }; }},
      {"resolve_color", [](AppContext& cx) -> Off { return [&cx] { (void)cx.resolve_color("background"); }; }},
      {"set_rem_size", [](AppContext& cx) -> Off { return [&cx] { cx.set_rem_size(18); }; }},
      {"rem_size", [](AppContext& cx) -> Off { return [&cx] { (void)cx.rem_size(); }; }},
      {"set_stylesheet_hook", [](AppContext& cx) -> Off { return [&cx] { cx.set_stylesheet_hook(nullptr); }; }},
      {"restyle_all_windows", [](AppContext& cx) -> Off { return [&cx] { cx.restyle_all_windows(); }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Off off_thread = c.prepare(cx);
    // The death-test child starts a thread that runs the closure and joins it; the check must end
    // that child with this message.
    EXPECT_DEATH(std::thread(std::ref(off_thread)).join(), "check failed: .*UI state touched off the UI thread");
    // The same step on the UI thread is fine.
    off_thread();
  }
}

#endif

}  // namespace
}  // namespace quillset::gui
