#pragma once
// A strict decoder for the SubscriptionSummary reply. The stock protobuf
// parser files a known field sent with the wrong wire type away as an unknown
// field and reports other faults without naming the field; the client must
// reject such replies and say which field was wrong, so it decodes the reply
// itself and hands the checked values on in the generated message type.
//
// DecodedSubscriptionSummary is the reply type of the gRPC call: its
// serialization traits run this decoder. gRPC's callback calls report a reply
// that failed to deserialise, or never came, as plain success, so the reply
// remembers both and `call_outcome` turns them into status Internal.

#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/impl/serialization_traits.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "quillset/base/result.h"
#include "quillset/v1/quillset.pb.h"

namespace quillset::proto {

struct DecodeError {
  // e.g. "failed to decode SubscriptionSummary.plan: invalid wire type 2 (expected 0)"
  std::string description;

  const std::string& display() const { return description; }
};

// Standard protobuf binary decoding of one SubscriptionSummary payload, with
// the faults the stock parser tolerates turned into errors: a known field with
// another wire type, and a current_period_end that is not valid UTF-8.
[[nodiscard]] Result<v1::SubscriptionSummary, DecodeError> decode_subscription_summary(std::string_view payload);

struct DecodedSubscriptionSummary {
  v1::SubscriptionSummary message;
  bool received = false;                     // a reply message arrived
  std::optional<std::string> decode_failure;  // why it could not be decoded
};

// The status the call really ended with: the call's own status when it is not
// OK, else Internal for a reply that could not be decoded or did not come.
grpc::Status call_outcome(const grpc::Status& status, const DecodedSubscriptionSummary& reply);

}  // namespace quillset::proto

template <>
class grpc::SerializationTraits<quillset::proto::DecodedSubscriptionSummary, void> {
 public:
  // Only ever received by the client.
  static grpc::Status Serialize(const quillset::proto::DecodedSubscriptionSummary& source, grpc::ByteBuffer* buffer,
                                bool* own_buffer);
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer, quillset::proto::DecodedSubscriptionSummary* dest);
};
