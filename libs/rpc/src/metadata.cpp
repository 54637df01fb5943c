#include "quillset/rpc/metadata.h"

#include <grpc/grpc.h>
#include <grpc/slice.h>

namespace quillset::rpc {

bool is_sendable_metadata_value(std::string_view value) {
  // Ask gRPC itself, so that this check can never let through what gRPC refuses.
  const grpc_slice slice = grpc_slice_from_static_buffer(value.data(), value.size());
  return grpc_header_nonbin_value_is_legal(slice) != 0;
}

}  // namespace quillset::rpc
