// The reply decoder against protobuf's own parser: where both accept a
// payload, they must read the same values. The decoder is stricter in two
// ways, so it may refuse what protobuf takes: a known field with another wire
// type (protobuf files it away as an unknown field), and a key above 2^32 - 1
// (protobuf keeps its low 32 bits); whatever else it refuses, protobuf must
// refuse too. It is more lenient in one: a key written as a varint of more
// than 5 bytes (whose value fits 32 bits) is read like any varint, where
// protobuf gives up; so what protobuf refuses the decoder may accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include "quillset/proto/subscription_summary_decoder.h"
#include "quillset/v1/quillset.pb.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Whether protobuf kept a field of ours among the unknown ones: sent with a
// wire type that is not its own, which only the strict decoder refuses.
bool has_misfiled_known_field(const quillset::v1::SubscriptionSummary& parsed) {
  const google::protobuf::UnknownFieldSet& unknown =
      parsed.GetReflection()->GetUnknownFields(parsed);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const int number = unknown.field(i).number();
    if (number >= 1 && number <= 8) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // protobuf logs every string that is not UTF-8; that is expected here.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto decoded = quillset::proto::decode_subscription_summary(payload);

  quillset::v1::SubscriptionSummary parsed;
  const bool protobuf_accepts = parsed.ParseFromArray(data, static_cast<int>(size));

  if (!decoded) {
    const std::string& why = decoded.error().display();
    require(!why.empty());
    if (protobuf_accepts) {
      const bool wrong_wire_type = why.find(": invalid wire type: ") != std::string::npos;
      const bool long_key = why.find(": invalid key value: ") != std::string::npos;
      require(long_key || (wrong_wire_type && has_misfiled_known_field(parsed)));
    }
    return 0;
  }
  if (!protobuf_accepts) return 0;
  const quillset::v1::SubscriptionSummary& ours = *decoded;
  require(ours.plan() == parsed.plan());
  require(ours.status() == parsed.status());
  require(ours.has_billing_interval() == parsed.has_billing_interval());
  require(ours.billing_interval() == parsed.billing_interval());
  require(ours.cancel_at_period_end() == parsed.cancel_at_period_end());
  require(ours.has_current_period_end() == parsed.has_current_period_end());
  require(ours.current_period_end() == parsed.current_period_end());
  require(ours.has_context_lookups_remaining() == parsed.has_context_lookups_remaining());
  require(ours.context_lookups_remaining() == parsed.context_lookups_remaining());
  require(ours.context_refill_amount() == parsed.context_refill_amount());
  require(ours.context_refill_cap() == parsed.context_refill_cap());
  return 0;
}
