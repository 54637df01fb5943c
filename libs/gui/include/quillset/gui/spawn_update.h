#pragma once
// `spawn_update` is the one way the stores continue after background work:
// the result is applied inside an update of the store, on the UI thread.

#include <type_traits>
#include <utility>

#include "quillset/gui/entity.h"
#include "quillset/gui/task.h"

namespace quillset::gui {

namespace spawn_update_detail {

// The continuation of both spawns below: the result applied inside an update
// of the store, with the chain's scope when `apply` takes it.
template <class T, class R, class Apply>
auto apply_in_update(WeakEntity<T> self, Apply apply) {
  return [self = std::move(self), apply = std::move(apply)](R result, AppContext& cx,
                                                            TaskScope& scope) mutable {
    (void)self.update(cx, [&](T& store, Context<T>& store_cx) {
      if constexpr (std::is_invocable_v<Apply&, T&, R&&, Context<T>&, TaskScope&>) {
        apply(store, std::move(result), store_cx, scope);
      } else {
        apply(store, std::move(result), store_cx);
      }
    });
  };
}

}  // namespace spawn_update_detail

// `work()` on the background executor, then `apply(store, result, cx)` (or
// `apply(store, result, cx, scope)` to continue the chain) inside an update
// of the store on the UI thread, unless the task was dropped or the store is
// gone. The task holds the store weakly; the UI layer releases the
// continuation and its captures on the UI thread on every path. The work is
// cancelled when quitting begins unless `on_quit` says it blocks the end.
template <class T, class Work, class Apply>
[[nodiscard]] Task spawn_update(Context<T>& cx, OnQuit on_quit, Work&& work,
                                               Apply&& apply) {
  using R = std::invoke_result_t<std::decay_t<Work>&>;
  AppContext& app_cx = cx;
  return app_cx.spawn_background(on_quit, std::forward<Work>(work),
                                 spawn_update_detail::apply_in_update<T, R>(
                                     cx.weak_entity(), std::decay_t<Apply>(std::forward<Apply>(apply))));
}

template <class T, class Work, class Apply>
[[nodiscard]] Task spawn_update(Context<T>& cx, Work&& work, Apply&& apply) {
  return spawn_update(cx, OnQuit::Cancel, std::forward<Work>(work), std::forward<Apply>(apply));
}

// The same as the next step of the chain of `scope`, for a store held weakly.
template <class T, class Work, class Apply>
void spawn_update_in(const TaskScope& scope, AppContext& cx,
                     WeakEntity<T> self, Work&& work, Apply&& apply) {
  using R = std::invoke_result_t<std::decay_t<Work>&>;
  cx.spawn_background_in(scope, std::forward<Work>(work), spawn_update_detail::apply_in_update<T, R>(
                                                              std::move(self), std::decay_t<Apply>(std::forward<Apply>(apply))));
}

}  // namespace quillset::gui
