#pragma once
// Checks of the program's own invariants.
//
// QUILLSET_CHECK(condition, message) is always on: where a broken invariant
// would read or write memory that is not there (an error taken from a value,
// an empty slot dereferenced), the process stops at once with the condition,
// the message and the place, instead of going on with corrupted state.
//
// QUILLSET_DEBUG_CHECK(condition, message) guards rules that cost a look-up
// on hot paths (the UI thread, an entity's lease). It is on in builds without
// NDEBUG and wherever QUILLSET_DEBUG_CHECKS is defined (the ci and sanitize
// presets define it, so the tested build runs them); elsewhere the condition
// is not evaluated.
//
// Messages are string literals: a check never prints a value, so no secret
// can reach standard error through one.

namespace quillset::detail {

// Writes "<file>:<line>: check failed: <condition> (<message>)" to standard
// error and aborts.
[[noreturn]] void check_failed(const char* condition, const char* message, const char* file, int line) noexcept;

}  // namespace quillset::detail

namespace quillset {

// Makes std::terminate (an exception that left a thread or a noexcept
// function, a joinable thread destroyed) say why on standard error before
// the abort, in the same shape as a failed check. Idempotent.
void install_terminate_handler() noexcept;

}  // namespace quillset

#define QUILLSET_CHECK(condition, message)                                                  \
  (static_cast<bool>(condition)                                                             \
       ? static_cast<void>(0)                                                               \
       : ::quillset::detail::check_failed(#condition, message, __FILE__, __LINE__))

#if defined(QUILLSET_DEBUG_CHECKS) || !defined(NDEBUG)
#define QUILLSET_DEBUG_CHECKS_ON 1
#define QUILLSET_DEBUG_CHECK(condition, message) QUILLSET_CHECK(condition, message)
#else
#define QUILLSET_DEBUG_CHECKS_ON 0
#define QUILLSET_DEBUG_CHECK(condition, message) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
