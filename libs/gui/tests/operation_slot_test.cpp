/*
 * Tests an operation slot that hands out ids for results still to come and decides whether a
 * returning result is still awaited. Each test keeps the id counter, the active id and the task in
 * a SlotFields and calls slot() again for every call. The tests read the changes straight from
 * those fields, such as active_id after finish, so state carries from call to call through them.
 * Stale results are reported through the log description kStale, and CapturedEvents records what
 * gets logged, so a test can check that an awaited result logs nothing and a stale one logs both
 * ids.
 */
#include "quillset/gui/operation_slot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quillset/logging/testing/captured_events.h"
#include "quillset/logging/testing/event_fields.h"

namespace {

using quillset::gui::OperationSlot;
using quillset::gui::StaleResultLog;
using quillset::logging::testing::CapturedEvents;
using quillset::logging::testing::has_fields;

// The largest id, used to check that take_id stops there instead of wrapping round to zero.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Log description handed to awaits: target and message, then the operation's value and the names
// of the result-id and active-id fields, which the stale test expects in that order after
// "operation".
constexpr StaleResultLog kStale{"quillset::test::slot", "Ignoring stale test result", "test_finish", "test_id",
                                "active_test_id"};

struct SlotFields {
  std::uint64_t next_id = 1;
  std::optional<std::uint64_t> active_id;
  std::optional<quillset::gui::Task> task;
  // Builds a new slot over this struct's fields on every call, so no slot object lives between two
  // steps of a test.
  OperationSlot slot() { return {next_id, active_id, task}; }
};

TEST(TakeId, SaturatesAtTheLargestValue) {
  struct Case {
    std::uint64_t next;
    std::uint64_t id;
    std::uint64_t next_after;
  };
  // Each case gives the starting counter, the id returned and the counter after it: 41 gives id 41
  // and leaves 42, while kMax gives kMax and leaves the counter at kMax, so the next call would
  // hand out kMax again.
  const Case cases[] = {{1, 1, 2}, {41, 41, 42}, {kMax - 1, kMax - 1, kMax}, {kMax, kMax, kMax}};
  for (const Case& c : cases) {
    std::uint64_t next = c.next;
    std::optional<std::uint64_t> active;
    EXPECT_EQ(quillset::gui::take_id(next, active), c.id);
    EXPECT_EQ(next, c.next_after);
    EXPECT_EQ(active, c.id);
  }
}

TEST(OperationSlot, AnAwaitedResultLogsNothing) {
  CapturedEvents events;
  SlotFields fields;
  const std::uint64_t id = fields.slot().take_id();
  EXPECT_TRUE(fields.slot().awaits(id, kStale));
  EXPECT_TRUE(events.all().empty());
}

TEST(OperationSlot, AStaleResultIsLoggedWithBothIds) {
  CapturedEvents events;
  SlotFields fields;
  const std::uint64_t first = fields.slot().take_id();
  const std::uint64_t second = fields.slot().take_id();
  // Taking the second id made it the active one, so the first is stale: awaits answers false and
  // logs exactly one Debug event.
  EXPECT_FALSE(fields.slot().awaits(first, kStale));

  const auto logged = events.with_message(kStale.message);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, quillset::logging::Level::Debug);
  EXPECT_EQ(logged[0].target, kStale.target);
  EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "test_id", "active_test_id"}));
  // The active id is written as Some(n) when there is one; the next test shows None when there is
  // none.
  EXPECT_TRUE(has_fields(logged[0], {{"operation", "test_finish"},
                                     {"test_id", std::to_string(first)},
                                     {"active_test_id", "Some(" + std::to_string(second) + ")"}}));
}

TEST(OperationSlot, AResultAfterTheFinishIsStaleWithNoActiveId) {
  CapturedEvents events;
  SlotFields fields;
  const std::uint64_t id = fields.slot().take_id();
  fields.slot().finish();
  EXPECT_EQ(fields.active_id, std::nullopt);
  // finish cleared the active id, so even the id that was just finished is stale and is logged
  // with None.
  EXPECT_FALSE(fields.slot().awaits(id, kStale));

  const auto logged = events.with_message(kStale.message);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(has_fields(logged[0], {{"test_id", std::to_string(id)}, {"active_test_id", "None"}}));
}

TEST(OperationSlot, WithoutALogAStaleResultIsDroppedSilently) {
  CapturedEvents events;
  SlotFields fields;
  const std::uint64_t id = fields.slot().take_id();
  fields.slot().cancel();
  // With no log description passed, awaits still rejects the cancelled id but emits no event.
  EXPECT_FALSE(fields.slot().awaits(id));
  EXPECT_TRUE(events.all().empty());
}

TEST(OperationSlot, DroppingTheTaskKeepsTheIdAwaitedAndForgettingEndsIt) {
  SlotFields fields;
  const std::uint64_t id = fields.slot().take_id();
  fields.slot().drop_task();
  // drop_task leaves the active id set, so the result is still awaited; forget is what clears it.
  EXPECT_TRUE(fields.slot().awaits(id));
  fields.slot().forget();
  EXPECT_FALSE(fields.slot().awaits(id));
  // Neither drop_task nor forget took a new id: the counter is still one past the only id handed
  // out.
  EXPECT_EQ(fields.next_id, id + 1);
}

}  // namespace
