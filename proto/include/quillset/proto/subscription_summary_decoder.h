#pragma once
// A strict decoder for the SubscriptionSummary reply. The stock protobuf
// parser files a known field sent with the wrong wire type away as an unknown
// field and reports other faults without naming the field; the client must
// reject such replies and say which field was wrong, so it decodes the reply
// bytes itself and hands the checked values on in the generated message type.

#include <string>
#include <string_view>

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

}  // namespace quillset::proto
