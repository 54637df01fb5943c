#pragma once
// A callable wrapper that, unlike std::function, accepts move-only closures:
// background results (a channel's receiving end, a unique_ptr) travel inside
// the continuation that applies them, and tasks posted to the runtime carry
// their values without a shared box.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillset {

template <class Signature>
class MoveOnlyFunction;

template <class R, class... Args>
class MoveOnlyFunction<R(Args...)> {
 public:
  MoveOnlyFunction() = default;

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFunction> && std::is_invocable_r_v<R, F&, Args...>)
  MoveOnlyFunction(F&& f) : m_callable(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

  MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
  MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;

  explicit operator bool() const noexcept { return m_callable != nullptr; }
  R operator()(Args... args) { return m_callable->call(std::forward<Args>(args)...); }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Holder final : Callable {
    template <class G>
    explicit Holder(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override { return std::invoke(f, std::forward<Args>(args)...); }
    F f;
  };

  std::unique_ptr<Callable> m_callable;
};

}  // namespace quillset
