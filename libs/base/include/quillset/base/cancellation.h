#pragma once
// The cancellation of the work that runs on this thread. Whoever runs a piece
// of blocking work (the UI layer's background pool) installs the work's token
// for as long as it runs, so that the blocking calls deep inside it (an HTTP
// transfer, a remote call, a keyring prompt) can end early when the work is
// cancelled without every caller on the way handing a token down. Such a call
// registers a std::stop_callback on `current_cancellation()` for its
// duration: the callback runs on the thread that cancels, so it must only
// wake the call (and tell a peer what must be told before the process ends),
// never wait for it.
//
// Work that reaches a point past which its loss loses data (a request whose
// answer the peer gives only once, such as the sign-in's code exchange) asks
// its runner, through `hold_the_end()`, to see the rest through: from then on
// the runner's end waits for it like work that blocks the end.

#include <memory>
#include <optional>
#include <stop_token>

namespace quillset {

// The token of the work running on this thread; outside any, one that is
// never cancelled.
std::stop_token current_cancellation();

namespace detail {
// What runs the work (the UI layer's pool), as the work sees it.
class WorkRunner {
 public:
  virtual ~WorkRunner() = default;
  // False once the runner's end has begun: the work is being cancelled.
  virtual bool hold_end() = 0;
  virtual void release_end() noexcept = 0;
  // Fires only when the end stops waiting for held work.
  virtual std::stop_token overdue() const = 0;
};
}  // namespace detail

// Makes `token` the current cancellation of this thread while it lives, and
// `runner` the one `hold_the_end` asks.
class CancellationScope {
 public:
  explicit CancellationScope(std::stop_token token, std::shared_ptr<detail::WorkRunner> runner = nullptr);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::stop_token m_previous;
  std::shared_ptr<detail::WorkRunner> m_previous_runner;
};

// While one lives, the runner's end waits for it (within its bound). It may
// travel with the work's result to whoever finishes the work on another
// thread, and is released there, also when that result is dropped. Empty
// when the work runs outside any runner: there is no end to hold.
class EndHold {
 public:
  EndHold() = default;
  EndHold(EndHold&& other) noexcept = default;
  EndHold& operator=(EndHold&& other) noexcept;
  EndHold(const EndHold&) = delete;
  EndHold& operator=(const EndHold&) = delete;
  ~EndHold() { release(); }

  void release() noexcept;

 private:
  friend std::optional<EndHold> hold_the_end();
  explicit EndHold(std::shared_ptr<detail::WorkRunner> runner) : m_runner(std::move(runner)) {}
  std::shared_ptr<detail::WorkRunner> m_runner;
};

// Called on the thread running the work, at the point past which its loss
// loses data. Nullopt when the runner's end has begun (stop here: the work
// is being cancelled). Otherwise the rest of the work on this thread runs
// under the cancellation of held work (it fires only when the end stops
// waiting), until the work's runner scope ends.
[[nodiscard]] std::optional<EndHold> hold_the_end();

}  // namespace quillset
