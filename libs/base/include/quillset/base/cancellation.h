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

#include <stop_token>

namespace quillset {

// The token of the work running on this thread; outside any, one that is
// never cancelled.
std::stop_token current_cancellation();

// Makes `token` the current cancellation of this thread while it lives.
class CancellationScope {
 public:
  explicit CancellationScope(std::stop_token token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::stop_token m_previous;
};

}  // namespace quillset
