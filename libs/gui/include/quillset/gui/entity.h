#pragma once
// Entities are the UI thread's state holders (stores, views). Entity<T> is a
// strong handle, WeakEntity<T> a weak one. Values are read and updated only
// on the UI thread; `update` gives exclusive access and a Context<T> for
// notifying, observing and spawning. Notifications are effects: observers run
// after the outermost update has ended, never inside the update that
// notified, and several notifications of one entity before that point run
// its observers once.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quillset/base/check.h"
#include "quillset/base/result.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/detail/app_core.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/task.h"

namespace quillset::gui {

// An update through a weak handle whose entity is gone.
enum class EntityError { Released };
inline std::string_view entity_error_display(EntityError) { return "entity released"; }

template <class T>
class Entity {
 public:
  EntityId id() const { return m_cell->id; }

  const T& read(const AppContext& cx) const {
    QUILLSET_GUI_ASSERT_UI_THREAD(cx.core());
    (void)cx;
    QUILLSET_DEBUG_CHECK(!m_cell->leased, "entity read while it is being updated");
    QUILLSET_CHECK(m_cell->value.has_value(), "entity read before its value was built");
    return *m_cell->value;
  }

  // Runs `f(value, cx)` with exclusive access; returns what `f` returns.
  template <class F>
  decltype(auto) update(AppContext& cx, F&& f) const {
    QUILLSET_GUI_ASSERT_UI_THREAD(cx.core());
    QUILLSET_CHECK(m_cell->value.has_value(), "entity updated before its value was built");
    Entity self = *this;
    detail::UpdateScope scope(cx.core(), *m_cell);
    Context<T> entity_cx(cx.core(), std::move(self));
    return std::invoke(std::forward<F>(f), *m_cell->value, entity_cx);
  }

  WeakEntity<T> downgrade() const { return WeakEntity<T>(m_cell); }

  friend bool operator==(const Entity& a, const Entity& b) { return a.m_cell == b.m_cell; }

  // Plumbing for views and windows.
  const std::shared_ptr<detail::EntityCell<T>>& cell() const { return m_cell; }
  static Entity from_cell(std::shared_ptr<detail::EntityCell<T>> cell) { return Entity(std::move(cell)); }

 private:
  template <class>
  friend class WeakEntity;
  friend class AppContext;
  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : m_cell(std::move(cell)) {}

  std::shared_ptr<detail::EntityCell<T>> m_cell;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;

  std::optional<Entity<T>> upgrade() const {
    if (auto cell = m_cell.lock()) {
      return Entity<T>(std::move(cell));
    }
    return std::nullopt;
  }

  bool is_alive() const { return !m_cell.expired(); }

  // Like Entity::update, or EntityError::Released when the entity is gone.
  template <class F>
  auto update(AppContext& cx, F&& f) const
      -> quillset::Result<std::invoke_result_t<F&&, T&, Context<T>&>, EntityError> {
    using R = std::invoke_result_t<F&&, T&, Context<T>&>;
    auto entity = upgrade();
    if (!entity) {
      return quillset::Unexpected(EntityError::Released);
    }
    if constexpr (std::is_void_v<R>) {
      entity->update(cx, std::forward<F>(f));
      return {};
    } else {
      return entity->update(cx, std::forward<F>(f));
    }
  }

  friend bool operator==(const WeakEntity& a, const WeakEntity& b) {
    return !a.m_cell.owner_before(b.m_cell) && !b.m_cell.owner_before(a.m_cell);
  }

 private:
  template <class>
  friend class Entity;
  explicit WeakEntity(std::weak_ptr<detail::EntityCell<T>> cell) : m_cell(std::move(cell)) {}

  std::weak_ptr<detail::EntityCell<T>> m_cell;
};

// The context of one entity's update (or of its creation).
template <class T>
class Context final : public AppContext {
 public:
  Context(detail::AppCore& core, Entity<T> entity) : AppContext(core), m_entity(std::move(entity)) {}

  const Entity<T>& entity() const { return m_entity; }
  WeakEntity<T> weak_entity() const { return m_entity.downgrade(); }
  EntityId entity_id() const { return m_entity.id(); }

  // Marks this entity changed: its observers run once the outermost update
  // has ended, and windows that rendered it re-render.
  void notify() { m_core->notify(m_entity.id()); }

  // Calls `f(value, observed, cx)` inside an update of this entity after
  // `observed` notifies. The subscription ends when either entity is gone or
  // `f` returns ObserverOutcome::Unsubscribe.
  template <class E, class F>
  Subscription observe(const Entity<E>& observed, F&& f) {
    return AppContext::observe(
        observed, [self = weak_entity(), f = std::forward<F>(f)](const Entity<E>& observed_entity,
                                                                 AppContext& cx) mutable -> ObserverOutcome {
          auto entity = self.upgrade();
          if (!entity) {
            return ObserverOutcome::Unsubscribe;
          }
          return entity->update(cx, [&](T& value, Context<T>& entity_cx) -> ObserverOutcome {
            if constexpr (std::is_same_v<std::invoke_result_t<F&, T&, const Entity<E>&, Context<T>&>,
                                         ObserverOutcome>) {
              return f(value, observed_entity, entity_cx);
            } else {
              f(value, observed_entity, entity_cx);
              return ObserverOutcome::Keep;
            }
          });
        });
  }

  // A UI-thread step holding this entity weakly: `step(self, cx)` (optionally
  // with a trailing TaskScope&).
  template <class F>
  Task spawn(F&& step) {
    return AppContext::spawn([self = weak_entity(), step = std::forward<F>(step)](AppContext& cx,
                                                                                  TaskScope& scope) mutable {
      if constexpr (std::is_invocable_v<F&, WeakEntity<T>, AppContext&, TaskScope&>) {
        step(self, cx, scope);
      } else {
        (void)scope;
        step(self, cx);
      }
    });
  }

  // Background work whose result comes back to `then(self, result, cx)` on
  // the UI thread (`then(self, cx)` for work that returns nothing).
  template <class Work, class Then>
  Task spawn_background(Work&& work, Then&& then) {
    using R = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<R>) {
      return AppContext::spawn_background(
          std::forward<Work>(work), [self = weak_entity(), then = std::forward<Then>(then)](
                                        AppContext& cx, TaskScope& scope) mutable {
            if constexpr (std::is_invocable_v<Then&, WeakEntity<T>, AppContext&, TaskScope&>) {
              then(self, cx, scope);
            } else {
              (void)scope;
              then(self, cx);
            }
          });
    } else {
      return AppContext::spawn_background(
          std::forward<Work>(work), [self = weak_entity(), then = std::forward<Then>(then)](
                                        R result, AppContext& cx, TaskScope& scope) mutable {
            if constexpr (std::is_invocable_v<Then&, WeakEntity<T>, R, AppContext&, TaskScope&>) {
              then(self, std::move(result), cx, scope);
            } else {
              (void)scope;
              then(self, std::move(result), cx);
            }
          });
    }
  }

 private:
  Entity<T> m_entity;
};

// --- AppContext templates ----------------------------------------------------

template <class T, class Build>
  requires std::is_invocable_r_v<T, Build&, Context<T>&>
Entity<T> AppContext::new_entity(Build&& build) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto cell = std::make_shared<detail::EntityCell<T>>(m_core->next_entity_id(), m_core->weak_from_this(), typeid(T));
  Entity<T> entity(cell);
  m_core->begin_update();
  struct EndUpdate {
    detail::AppCore& core;
    ~EndUpdate() { core.end_update(); }
  } end_update{*m_core};
  Context<T> cx(*m_core, entity);
  cell->value.emplace(build(cx));
  return entity;
}

template <class T>
Entity<T> AppContext::new_entity(T value) {
  return new_entity<T>([&](Context<T>&) { return std::move(value); });
}

template <class E, class F>
Subscription AppContext::observe(const Entity<E>& observed, F&& f) {
  QUILLSET_GUI_ASSERT_UI_THREAD(*m_core);
  auto record = m_core->add_observer(
      observed.id(), [weak = observed.downgrade(), f = std::forward<F>(f)](AppContext& cx) mutable -> ObserverOutcome {
        auto entity = weak.upgrade();
        if (!entity) {
          return ObserverOutcome::Unsubscribe;
        }
        if constexpr (std::is_same_v<std::invoke_result_t<F&, const Entity<E>&, AppContext&>, ObserverOutcome>) {
          return f(*entity, cx);
        } else {
          f(*entity, cx);
          return ObserverOutcome::Keep;
        }
      });
  return Subscription([core = m_core->weak_from_this(), record] {
    if (auto app = core.lock()) {
      app->remove_observer(record);
    }
  });
}

namespace detail {

template <class F>
void post_step(AppCore& core, std::shared_ptr<TaskState> state, F step) {
  core.poster().post([state = std::move(state), step = std::move(step)](AppCore& app) mutable {
    if (state->cancelled.load(std::memory_order_acquire)) {
      return;
    }
    TaskScope scope(state);
    if constexpr (std::is_invocable_v<F&, AppContext&, TaskScope&>) {
      step(app.context(), scope);
    } else {
      step(app.context());
    }
  });
}

template <class R, class Then>
void apply_result(AppContext& cx, TaskScope& scope, Then& then, R&& result) {
  if constexpr (std::is_invocable_v<Then&, R&&, AppContext&, TaskScope&>) {
    then(std::forward<R>(result), cx, scope);
  } else {
    then(std::forward<R>(result), cx);
  }
}

// What a background job hands back to the UI thread: the chain's state, the
// continuation with everything it captured, and the work's outcome, if any.
// The continuation's captures (entity handles, views) belong to the UI
// thread, so they are released there on every path: the work ran, the task
// was dropped before the work started, or the work threw.
template <class R, class Then>
struct BackgroundReply {
  BackgroundReply(std::shared_ptr<TaskState> state, Then then) : state(std::move(state)), then(std::move(then)) {}

  std::shared_ptr<TaskState> state;
  Then then;
  std::conditional_t<std::is_void_v<R>, bool, std::unique_ptr<R>> result{};
  std::exception_ptr failure;

  void run(AppCore& app) {
    if (failure) {
      app.report_failure(failure);
      return;
    }
    if (state->cancelled.load(std::memory_order_acquire)) {
      return;
    }
    TaskScope scope(state);
    if constexpr (std::is_void_v<R>) {
      if (!result) {
        return;
      }
      if constexpr (std::is_invocable_v<Then&, AppContext&, TaskScope&>) {
        then(app.context(), scope);
      } else {
        then(app.context());
      }
    } else {
      if (!result) {
        return;
      }
      apply_result<R>(app.context(), scope, then, std::move(*result));
    }
  }
};

template <class Work, class Then>
void submit_background(AppCore& core, std::shared_ptr<TaskState> state, Work work, Then then) {
  using R = std::invoke_result_t<Work&>;
  auto reply = std::make_unique<BackgroundReply<R, Then>>(std::move(state), std::move(then));
  core.background_reply_expected();
  core.pool().submit([reply = std::move(reply), work = std::move(work), poster = core.poster()]() mutable {
    // Work that had not started when its task was dropped never starts; its
    // reply still travels back so that the continuation dies on the UI thread.
    if (!reply->state->cancelled.load(std::memory_order_acquire)) {
      // A throwing job is a bug in the caller: hand the failure to the UI
      // thread, where App::run reports it, instead of ending the process here.
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          reply->result = true;
        } else {
          reply->result = std::make_unique<R>(work());
        }
      } catch (...) {
        reply->failure = std::current_exception();
      }
    }
    poster.post([reply = std::move(reply)](AppCore& app) mutable {
      // Settled once the continuation and its captures are gone, also when
      // the continuation throws.
      struct Settle {
        AppCore& app;
        std::unique_ptr<BackgroundReply<R, Then>> reply;
        ~Settle() {
          reply.reset();
          app.background_reply_settled();
        }
      } settle{app, std::move(reply)};
      settle.reply->run(app);
    });
  });
}

}  // namespace detail

template <class F>
Task AppContext::spawn(F&& step) {
  auto state = std::make_shared<detail::TaskState>();
  detail::post_step(*m_core, state, std::decay_t<F>(std::forward<F>(step)));
  return Task(std::move(state));
}

template <class Work, class Then>
Task AppContext::spawn_background(Work&& work, Then&& then) {
  auto state = std::make_shared<detail::TaskState>();
  detail::submit_background(*m_core, state, std::decay_t<Work>(std::forward<Work>(work)),
                            std::decay_t<Then>(std::forward<Then>(then)));
  return Task(std::move(state));
}

template <class Work>
void AppContext::spawn_background_detached(Work&& work) {
  m_core->pool().submit([work = std::decay_t<Work>(std::forward<Work>(work))]() mutable { work(); });
}

template <class F>
void AppContext::spawn_in(const TaskScope& scope, F&& step) {
  detail::post_step(*m_core, scope.state(), std::decay_t<F>(std::forward<F>(step)));
}

template <class Work, class Then>
void AppContext::spawn_background_in(const TaskScope& scope, Work&& work, Then&& then) {
  detail::submit_background(*m_core, scope.state(), std::decay_t<Work>(std::forward<Work>(work)),
                            std::decay_t<Then>(std::forward<Then>(then)));
}

}  // namespace quillset::gui
