#pragma once
// An operation of a store that a newer one of its kind supersedes. The store
// keeps three fields per kind under the names of its own data model: the
// counter of the next id, the id whose result is awaited, and the slot of
// the UI-thread task that awaits it. `Superseded` binds the three, so that
// starting, cancelling and the stale check are written once: a superseded
// operation is cancelled by dropping its task, and the id comparison catches
// any result that still comes back.
//
// `spawn_update` is the one way the stores continue after background work:
// the result is applied inside an update of the store, on the UI thread.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "quillset/gui/entity.h"
#include "quillset/gui/task.h"

namespace quillset_desktop::account {

// Takes the next id of one kind: the counter's value, the counter advanced by
// one unless it is already at the largest value, and the kind's active id set.
std::uint64_t take_id(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id);

class Superseded {
 public:
  Superseded(std::uint64_t& next_id, std::optional<std::uint64_t>& active_id,
             std::optional<quillset::gui::Task>& task)
      : m_next_id(&next_id), m_active_id(&active_id), m_task(&task) {}

  // Takes the next id and awaits its result.
  std::uint64_t take_id() { return account::take_id(*m_next_id, *m_active_id); }
  // Puts the operation's task into the slot; the task held before is dropped
  // and so cancelled.
  void hold(quillset::gui::Task task) { *m_task = std::move(task); }

  // Whether a result of `id` is still awaited; any other is stale.
  bool awaits(std::uint64_t id) const { return *m_active_id == id; }
  const std::optional<std::uint64_t>& active_id() const { return *m_active_id; }

  // No result is awaited any more; the task keeps running, and whatever it
  // still delivers is stale.
  void forget() { m_active_id->reset(); }
  // No result is awaited and the task is dropped: a superseded operation is
  // cancelled, an applied one releases its own finishing task.
  void cancel() {
    m_active_id->reset();
    m_task->reset();
  }

 private:
  std::uint64_t* m_next_id;
  std::optional<std::uint64_t>* m_active_id;
  std::optional<quillset::gui::Task>* m_task;
};

namespace superseded_detail {

// The continuation of both spawns below: the result applied inside an update
// of the store, with the chain's scope when `apply` takes it.
template <class T, class R, class Apply>
auto apply_in_update(quillset::gui::WeakEntity<T> self, Apply apply) {
  return [self = std::move(self), apply = std::move(apply)](R result, quillset::gui::AppContext& cx,
                                                            quillset::gui::TaskScope& scope) mutable {
    (void)self.update(cx, [&](T& store, quillset::gui::Context<T>& store_cx) {
      if constexpr (std::is_invocable_v<Apply&, T&, R&&, quillset::gui::Context<T>&, quillset::gui::TaskScope&>) {
        apply(store, std::move(result), store_cx, scope);
      } else {
        apply(store, std::move(result), store_cx);
      }
    });
  };
}

}  // namespace superseded_detail

// `work()` on the background executor, then `apply(store, result, cx)` (or
// `apply(store, result, cx, scope)` to continue the chain) inside an update
// of the store on the UI thread, unless the task was dropped or the store is
// gone. The task holds the store weakly; the UI layer releases the
// continuation and its captures on the UI thread on every path. The work is
// cancelled when quitting begins unless `on_quit` says it blocks the end.
template <class T, class Work, class Apply>
[[nodiscard]] quillset::gui::Task spawn_update(quillset::gui::Context<T>& cx, quillset::gui::OnQuit on_quit, Work&& work,
                                               Apply&& apply) {
  using R = std::invoke_result_t<std::decay_t<Work>&>;
  quillset::gui::AppContext& app_cx = cx;
  return app_cx.spawn_background(on_quit, std::forward<Work>(work),
                                 superseded_detail::apply_in_update<T, R>(
                                     cx.weak_entity(), std::decay_t<Apply>(std::forward<Apply>(apply))));
}

template <class T, class Work, class Apply>
[[nodiscard]] quillset::gui::Task spawn_update(quillset::gui::Context<T>& cx, Work&& work, Apply&& apply) {
  return spawn_update(cx, quillset::gui::OnQuit::Cancel, std::forward<Work>(work), std::forward<Apply>(apply));
}

// The same as the next step of the chain of `scope`, for a store held weakly.
template <class T, class Work, class Apply>
void spawn_update_in(const quillset::gui::TaskScope& scope, quillset::gui::AppContext& cx,
                     quillset::gui::WeakEntity<T> self, Work&& work, Apply&& apply) {
  using R = std::invoke_result_t<std::decay_t<Work>&>;
  cx.spawn_background_in(scope, std::forward<Work>(work), superseded_detail::apply_in_update<T, R>(
                                                              std::move(self), std::decay_t<Apply>(std::forward<Apply>(apply))));
}

}  // namespace quillset_desktop::account
