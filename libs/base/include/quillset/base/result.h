/*
 * Keeps either a value or an error in one variant and picks which one from how it is built: a
 * plain value goes into the first slot, and anything wrapped in Unexpected goes into the second.
 * Every accessor checks first which slot is filled and stops the process through QUILLSET_CHECK if
 * it is the wrong one. The void specialisation keeps only an optional error.
 */
#pragma once
// Result<T, E> holds either a value or an error. It follows the interface of
// std::expected so that it can be swapped for it once every compiler we build
// with (clang 14 for the fuzzers) supports <expected>.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillset/base/check.h"

namespace quillset {

// The wrapper is what sends a constructor argument to the error slot, so a Result whose value and
// error types are the same still knows which one it holds.
template <class E>
class Unexpected {
 public:
  constexpr explicit Unexpected(E error) : m_error(std::move(error)) {}
  constexpr const E& error() const& noexcept { return m_error; }
  constexpr E& error() & noexcept { return m_error; }
  constexpr E&& error() && noexcept { return std::move(m_error); }

 private:
  E m_error;
};

// The deduction guide lets Unexpected(std::string("gone")) deduce Unexpected<std::string> without
// naming the type.
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit, so a function can just return its value. Constructors from Result and from
  // Unexpected are excluded so that copies, moves and errors never bind to this one.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
  constexpr Result(U&& value) : m_storage(std::in_place_index<0>, std::forward<U>(value)) {}

  // Converts the wrapped error to E, so an Unexpected<const char*> can build a Result<T,
  // std::string>.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& error) : m_storage(std::in_place_index<1>, error.error()) {}

  template <class G>
    requires std::is_constructible_v<E, G&&>
  constexpr Result(Unexpected<G>&& error) : m_storage(std::in_place_index<1>, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return m_storage.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { return checked_value(); }
  // Casts away const only to reuse the checked lookup, and hands back a const reference, so
  // nothing is changed.
  constexpr const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  constexpr T&& value() && { return std::move(checked_value()); }

  constexpr E& error() & { return checked_error(); }
  constexpr const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
  constexpr E&& error() && { return std::move(checked_error()); }

  constexpr T& operator*() & { return checked_value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(checked_value()); }
  constexpr T* operator->() { return &checked_value(); }
  constexpr const T* operator->() const { return &value(); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  // On an rvalue the value is moved out instead of copied.
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(checked_value()) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // get_if gives null for the wrong index, so without the check the dereference would read a
  // missing object.
  constexpr T& checked_value() {
    QUILLSET_CHECK(has_value(), "Result::value() on an error");
    return *std::get_if<0>(&m_storage);
  }
  constexpr E& checked_error() {
    QUILLSET_CHECK(!has_value(), "Result::error() on a value");
    return *std::get_if<1>(&m_storage);
  }

  // Index 0 is the value and 1 is the error. Building by index keeps the two apart when T and E
  // are the same type.
  std::variant<T, E> m_storage;
};

// The error is held only once there is one, so E needs no default
// constructor and a success constructs no error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-constructed Result is a success.
  constexpr Result() = default;

  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& error) : m_error(std::in_place, error.error()) {}

  template <class G>
    requires std::is_constructible_v<E, G&&>
  constexpr Result(Unexpected<G>&& error) : m_error(std::in_place, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return !m_error.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Holds nothing to return, so it only checks that there was no error.
  constexpr void value() const { QUILLSET_CHECK(has_value(), "Result::value() on an error"); }

  constexpr E& error() & {
    QUILLSET_CHECK(!has_value(), "Result::error() on a value");
    return *m_error;
  }
  constexpr const E& error() const& {
    QUILLSET_CHECK(!has_value(), "Result::error() on a value");
    return *m_error;
  }
  constexpr E&& error() && {
    QUILLSET_CHECK(!has_value(), "Result::error() on a value");
    return std::move(*m_error);
  }

 private:
  // Empty means success.
  std::optional<E> m_error;
};

}  // namespace quillset
