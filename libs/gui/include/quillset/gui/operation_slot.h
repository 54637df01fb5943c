#pragma once
// The live operation of one kind that a store runs: starting a new one
// supersedes the one before. The store keeps three fields per kind under the
// names of its own data model: the counter of the next id, the id whose
// result is awaited, and the slot of the UI-thread task that awaits it.
// `OperationSlot` binds the three, so that starting, finishing, cancelling
// and the stale check are written once: a superseded operation is cancelled
// by dropping its task, and the id comparison catches any result that still
// comes back.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "quillset/gui/task.h"

namespace quillset::gui {

// Takes the next id of one kind: the counter's value, the counter advanced by
// one unless it is already at the largest value, and the kind's active id set.
std::uint64_t take_id(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id);

// The debug event a store logs for a result that is no longer awaited: its
// target and message, the operation, and the names of the result's id and of
// the active id.
struct StaleResultLog {
  std::string_view target;
  std::string_view message;
  std::string_view operation;
  std::string_view id_field;
  std::string_view active_id_field;
};

class OperationSlot {
 public:
  OperationSlot(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id, std::optional<Task>& task)
      : m_next_id(&next_id), m_active_id(&active_id), m_task(&task) {}

  // Takes the next id and awaits its result.
  std::uint64_t take_id() { return gui::take_id(*m_next_id, *m_active_id); }
  // Puts the operation's task into the slot; the task held before is dropped
  // and so cancelled.
  void hold(Task task) { *m_task = std::move(task); }

  // Whether a result of `id` is still awaited; any other is stale. With a
  // log, a stale result is logged as that debug event.
  bool awaits(std::uint64_t id) const { return *m_active_id == id; }
  bool awaits(std::uint64_t id, const StaleResultLog& stale) const;
  const std::optional<std::uint64_t>& active_id() const { return *m_active_id; }

  // The result is applied: no result is awaited any more and the finishing
  // task lets go of its own handle.
  void finish() { release(); }
  // The operation is superseded or abandoned: no result is awaited and its
  // task is dropped, which cancels it.
  void cancel() { release(); }
  // No result is awaited any more; the task keeps running, and whatever it
  // still delivers is stale.
  void forget() { m_active_id->reset(); }
  // The id stays awaited and the slot's task is dropped: the operation goes
  // on in a task held elsewhere.
  void drop_task() { m_task->reset(); }

 private:
  void release() {
    m_active_id->reset();
    m_task->reset();
  }

  std::uint64_t* m_next_id;
  std::optional<std::uint64_t>* m_active_id;
  std::optional<Task>* m_task;
};

}  // namespace quillset::gui
