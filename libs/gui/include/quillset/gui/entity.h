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

namespace detail {

// Inside the layer every continuation has one shape: its arguments, the
// context, then the chain's TaskScope. Callers may leave the scope out; this
// is the one place that tells the two forms apart.
template <class F, class... Args>
void invoke_continuation(F& f, TaskScope& scope, Args&&... args) {
  if constexpr (std::is_invocable_v<F&, Args&&..., TaskScope&>) {
    f(std::forward<Args>(args)..., scope);
  } else {
    (void)scope;
    f(std::forward<Args>(args)...);
  }
}

// Observers have one shape as well: they answer ObserverOutcome. One that
// returns nothing keeps its subscription.
template <class F, class... Args>
ObserverOutcome invoke_observer(F& f, Args&&... args) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Args&&...>, ObserverOutcome>) {
    return f(std::forward<Args>(args)...);
  } else {
    f(std::forward<Args>(args)...);
    return ObserverOutcome::Keep;
  }
}

// A UI-thread step in that shape: `step(cx, scope)`.
template <class F>
auto as_step(F step) {
  return [step = std::move(step)](AppContext& cx, TaskScope& scope) mutable { invoke_continuation(step, scope, cx); };
}

// A background job's continuation in that shape: `then(result, cx, scope)`,
// or `then(cx, scope)` for work that returns nothing.
template <class R, class Then>
auto as_continuation(Then then) {
  if constexpr (std::is_void_v<R>) {
    return as_step(std::move(then));
  } else {
    return [then = std::move(then)](R&& result, AppContext& cx, TaskScope& scope) mutable {
      invoke_continuation(then, scope, std::move(result), cx);
    };
  }
}

}  // namespace detail

template <class T>
class Entity {
 public:
  EntityId id() const { return m_cell->id; }

  const T& read(const AppContext& cx) const {
    QUILLSET_GUI_ASSERT_UI_THREAD(detail::CoreAccess::core(cx));
    (void)cx;
    QUILLSET_DEBUG_CHECK(!m_cell->leased, "entity read while it is being updated");
    QUILLSET_CHECK(m_cell->value.has_value(), "entity read before its value was built");
    return *m_cell->value;
  }

  // Runs `f(value, cx)` with exclusive access; returns what `f` returns.
  template <class F>
  decltype(auto) update(AppContext& cx, F&& f) const {
    QUILLSET_GUI_ASSERT_UI_THREAD(detail::CoreAccess::core(cx));
    QUILLSET_CHECK(m_cell->value.has_value(), "entity updated before its value was built");
    Entity self = *this;
    detail::UpdateScope scope(detail::CoreAccess::core(cx), *m_cell);
    Context<T> entity_cx(detail::CoreAccess::core(cx), std::move(self));
    return std::invoke(std::forward<F>(f), *m_cell->value, entity_cx);
  }

  WeakEntity<T> downgrade() const { return WeakEntity<T>(m_cell); }

  friend bool operator==(const Entity& a, const Entity& b) { return a.m_cell == b.m_cell; }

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
            return detail::invoke_observer(f, value, observed_entity, entity_cx);
          });
        });
  }

  // A UI-thread step holding this entity weakly: `step(self, cx)` (optionally
  // with a trailing TaskScope&).
  template <class F>
  Task spawn(F&& step) {
    return AppContext::spawn([self = weak_entity(), step = std::forward<F>(step)](AppContext& cx,
                                                                                  TaskScope& scope) mutable {
      detail::invoke_continuation(step, scope, self, cx);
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
            detail::invoke_continuation(then, scope, self, cx);
          });
    } else {
      return AppContext::spawn_background(
          std::forward<Work>(work), [self = weak_entity(), then = std::forward<Then>(then)](
                                        R result, AppContext& cx, TaskScope& scope) mutable {
            detail::invoke_continuation(then, scope, self, std::move(result), cx);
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
  auto cell = std::make_shared<detail::EntityCell<T>>(m_core->next_entity_id(), m_core->weak_from_this());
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

template <class T>
void AppContext::keep_until_end(const Entity<T>& entity) {
  m_core->keep_until_end(entity.m_cell);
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
        return detail::invoke_observer(f, std::as_const(*entity), cx);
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
    step(app.context(), scope);
  });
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
    if (!result) {
      return;
    }
    TaskScope scope(state);
    if constexpr (std::is_void_v<R>) {
      then(app.context(), scope);
    } else {
      then(std::move(*result), app.context(), scope);
    }
  }
};

template <class Work, class Then>
void submit_background(AppCore& core, std::shared_ptr<TaskState> state, Work work, Then then) {
  using R = std::invoke_result_t<Work&>;
  const OnQuit on_quit = state->on_quit;
  auto reply = std::make_unique<BackgroundReply<R, Then>>(std::move(state), std::move(then));
  core.background_reply_expected();
  core.pool().submit([reply = std::move(reply), work = std::move(work), poster = core.poster(), on_quit]() mutable {
    // Work that had not started when its task was dropped never starts, unless
    // its loss loses data; its reply still travels back so that the
    // continuation dies on the UI thread.
    if (on_quit == OnQuit::Block || !reply->state->cancelled.load(std::memory_order_acquire)) {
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
  }, on_quit);
}

}  // namespace detail

template <class F>
Task AppContext::spawn(F&& step) {
  auto state = std::make_shared<detail::TaskState>();
  detail::post_step(*m_core, state, detail::as_step(std::decay_t<F>(std::forward<F>(step))));
  return Task(std::move(state));
}

template <class Work, class Then>
Task AppContext::spawn_background(Work&& work, Then&& then) {
  return spawn_background(OnQuit::Cancel, std::forward<Work>(work), std::forward<Then>(then));
}

template <class Work, class Then>
Task AppContext::spawn_background(OnQuit on_quit, Work&& work, Then&& then) {
  auto state = std::make_shared<detail::TaskState>(on_quit);
  detail::submit_background(
      *m_core, state, std::decay_t<Work>(std::forward<Work>(work)),
      detail::as_continuation<std::invoke_result_t<std::decay_t<Work>&>>(std::decay_t<Then>(std::forward<Then>(then))));
  return Task(std::move(state));
}

template <class Work>
void AppContext::spawn_background_detached(OnQuit on_quit, Work&& work) {
  m_core->pool().submit([work = std::decay_t<Work>(std::forward<Work>(work))]() mutable { work(); }, on_quit);
}

template <class Work, class Then>
void AppContext::spawn_background_in(const TaskScope& scope, Work&& work, Then&& then) {
  detail::submit_background(
      *m_core, scope.state(), std::decay_t<Work>(std::forward<Work>(work)),
      detail::as_continuation<std::invoke_result_t<std::decay_t<Work>&>>(std::decay_t<Then>(std::forward<Then>(then))));
}

}  // namespace quillset::gui
