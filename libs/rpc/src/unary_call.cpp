#include "quillset/rpc/unary_call.h"

#include <memory>

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include "quillset/rpc/grpc_channel.h"

namespace quillset::rpc {

namespace detail {
struct CallState {
  grpc::ClientContext context;
  grpc::ByteBuffer request;
  grpc::ByteBuffer reply;
  Resume resume;
  MoveOnlyFunction<void(UnaryOutcome)> done;
};
}  // namespace detail

namespace {

using detail::CallState;

CallFailure failure_of(const grpc::Status& status) {
  return CallFailure{static_cast<int>(status.error_code()), status.error_message()};
}

// gRPC's callback call reports a reply that never came as plain success.
UnaryOutcome outcome_of(const grpc::Status& status, grpc::ByteBuffer& reply) {
  if (!status.ok()) return Unexpected(failure_of(status));
  if (!reply.Valid()) {
    return Unexpected(CallFailure{static_cast<int>(grpc::StatusCode::INTERNAL), "No message returned for unary request"});
  }
  grpc::Slice single;
  const grpc::Status dumped = reply.DumpToSingleSlice(&single);
  reply.Clear();
  if (!dumped.ok()) return Unexpected(failure_of(dumped));
  return std::string(reinterpret_cast<const char*>(single.begin()), single.size());
}

}  // namespace

void CallCanceller::cancel() const {
  // The state is held only while it is taken here; gRPC's TryCancel may be
  // called from any thread, also while the call completes.
  if (auto call = m_call.lock()) call->context.TryCancel();
}

CallCanceller start_unary_call(const Channel& channel, UnaryRequest request, Resume resume,
                               MoveOnlyFunction<void(UnaryOutcome)> done) {
  auto state = std::make_shared<CallState>();
  state->context.set_deadline(request.deadline);
  for (const auto& [key, value] : request.metadata) state->context.AddMetadata(key, value);
  grpc::Slice payload(std::move(request.payload));
  state->request = grpc::ByteBuffer(&payload, 1);
  state->resume = std::move(resume);
  state->done = std::move(done);

  grpc::GenericStub stub(channel.grpc_channel());
  stub.UnaryCall(&state->context, request.method, grpc::StubOptions(), &state->request, &state->reply,
                 [state](grpc::Status status) mutable {
                   // The state moves on out of this callback, so that dropping
                   // the callback later releases nothing.
                   auto call = std::move(state);
                   UnaryOutcome outcome = outcome_of(status, call->reply);
                   Resume resume = call->resume;
                   resume([call = std::move(call), outcome = std::move(outcome)]() mutable {
                     MoveOnlyFunction<void(UnaryOutcome)> finish = std::move(call->done);
                     finish(std::move(outcome));
                   });
                 });
  return CallCanceller(state);
}

}  // namespace quillset::rpc
