#pragma once
// One unary call on bytes: the caller encodes the request message and decodes
// the reply itself, so the messages stay with the caller and gRPC stays here.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillset/base/move_only_function.h"
#include "quillset/base/result.h"

namespace quillset::rpc {

class Channel;

struct UnaryRequest {
  std::string method;   // "/package.Service/Method"
  std::string payload;  // the serialized request message
  // Every value must pass is_sendable_metadata_value (metadata.h): gRPC
  // ends the process on one that does not.
  std::vector<std::pair<std::string, std::string>> metadata;
  std::chrono::system_clock::time_point deadline;
};

// How a call failed: gRPC's status code by its wire value (never 0, which
// is OK) and the status message.
struct CallFailure {
  int code = 0;
  std::string message;
};

// The bytes of the reply message, or how the call failed. A call that ends
// OK without a reply message failed with Internal, as gRPC's own blocking
// call reports it.
using UnaryOutcome = Result<std::string, CallFailure>;

// Where the end of a call is handed on: anything that runs a task, such as
// the runtime's executors.
using Resume = std::function<void(MoveOnlyFunction<void()>)>;

namespace detail {
struct CallState;
}

// Cancels the call it came with, from any thread: the call then ends with
// Cancelled as soon as gRPC gets to it. Nothing once the call has ended;
// holds nothing of it.
class CallCanceller {
 public:
  CallCanceller() = default;
  explicit CallCanceller(std::weak_ptr<detail::CallState> call) : m_call(std::move(call)) {}
  void cancel() const;

 private:
  std::weak_ptr<detail::CallState> m_call;
};

// Starts the call and returns at once. `done` runs once, as a task handed to
// `resume`, never on gRPC's own thread, and the call's state (gRPC's context
// and its share of the channel) goes with that task and is released where it
// runs: gRPC drops its callback whenever its thread gets to it, maybe after
// the process began to exit, so that callback must not be the one to release
// them or what `done` holds.
CallCanceller start_unary_call(const Channel& channel, UnaryRequest request, Resume resume,
                               MoveOnlyFunction<void(UnaryOutcome)> done);

}  // namespace quillset::rpc
