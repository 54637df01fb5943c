/*
 * Decodes a SubscriptionSummary payload in one front-to-back pass. decode_subscription_summary
 * reads each key with read_key and looks its field number up in known_field. A known field whose
 * wire type differs from the expected one is rejected; otherwise its string or varint value is
 * read into the message. An unknown field is handed to skip_field, which also walks through nested
 * groups. All helpers share one Reader that only moves forward, so each starts where the previous
 * one stopped, and the first fault ends decoding.
 */
#include "quillset/proto/subscription_summary_decoder.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "quillset/base/text.h"

namespace quillset::proto {
namespace {

// The values match the low three bits of a key; read_key rejects 6 and 7 before casting, so only
// these six reach the rest of the code.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The returned names go verbatim into error text such as "invalid wire type: LengthDelimited
// (expected Varint)", and the tests compare that text exactly.
std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  // Reached only if a number outside the enumerators were cast in, which read_key does not do.
  return "Unknown";
}

// skip_field allows 100 open groups; a start tag that would open the 101st fails with "recursion
// limit reached".
constexpr int kGroupNestingLimit = 100;

// Reads the payload front to back; every read fails rather than running past
// the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_rest(bytes) {}

  bool at_end() const { return m_rest.empty(); }

  // Base-128, low bits first: each byte adds its low seven bits at shift 7*i, and a set high bit
  // means another byte follows. For example, 0xAC 0x02 gives 0x2C | (2 << 7) = 300. Of a tenth
  // byte, only its lowest bit lands in the result, at bit 63. A payload that ends mid-varint gives
  // nullopt, with the bytes already read left consumed.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (m_rest.empty()) return std::nullopt;
      const auto byte = static_cast<std::uint8_t>(m_rest.front());
      m_rest.remove_prefix(1);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;  // an eleventh byte would be needed
  }

  // The length is compared as a 64-bit value before narrowing, so a huge declared length fails
  // here instead of wrapping. The result views the payload's own bytes.
  std::optional<std::string_view> bytes(std::uint64_t length) {
    if (length > m_rest.size()) return std::nullopt;
    std::string_view taken = m_rest.substr(0, static_cast<std::size_t>(length));
    m_rest.remove_prefix(static_cast<std::size_t>(length));
    return taken;
  }

 private:
  std::string_view m_rest;
};

struct Key {
  std::uint32_t field_number;
  WireType wire_type;
};

// A fault with no field to name, or one inside a field.
DecodeError fault(std::string_view what) {
  return DecodeError{"failed to decode SubscriptionSummary: " + std::string(what)};
}
DecodeError field_fault(std::string_view field, std::string_view what) {
  return DecodeError{"failed to decode SubscriptionSummary." + std::string(field) + ": " + std::string(what)};
}

// A key is the varint (field_number << 3) | wire_type. For example, 0x2A gives wire type 2 and
// field 5. A raw value over 32 bits, wire type 6 or 7, and field number 0 are each rejected with a
// message naming the bad value.
Result<Key, DecodeError> read_key(Reader& reader) {
  const std::optional<std::uint64_t> raw = reader.varint();
  if (!raw) return Unexpected(fault("invalid varint"));
  if (*raw > 0xFFFFFFFFull) return Unexpected(fault("invalid key value: " + std::to_string(*raw)));
  const auto wire = static_cast<std::uint32_t>(*raw & 0x7);
  if (wire > 5) return Unexpected(fault("invalid wire type value: " + std::to_string(wire)));
  const auto number = static_cast<std::uint32_t>(*raw >> 3);
  if (number == 0) return Unexpected(fault("invalid tag value: 0"));
  return Key{number, static_cast<WireType>(wire)};
}

// Skips the value of a field this decoder does not know, groups included.
Result<void, DecodeError> skip_field(Reader& reader, Key key) {
  // Open groups, innermost last, so that every end tag can be matched.
  std::vector<std::uint32_t> open_groups;
  // Each pass consumes the value of the current key. A start group pushes its field number, and
  // the loop keeps reading keys until the matching end group pops it, so a whole group, nested
  // ones included, is skipped in one call.
  for (;;) {
    switch (key.wire_type) {
      case WireType::Varint:
        if (!reader.varint()) return Unexpected(fault("invalid varint"));
        break;
      case WireType::SixtyFourBit:
        if (!reader.bytes(8)) return Unexpected(fault("buffer underflow"));
        break;
      case WireType::ThirtyTwoBit:
        if (!reader.bytes(4)) return Unexpected(fault("buffer underflow"));
        break;
      case WireType::LengthDelimited: {
        const std::optional<std::uint64_t> length = reader.varint();
        if (!length) return Unexpected(fault("invalid varint"));
        if (!reader.bytes(*length)) return Unexpected(fault("buffer underflow"));
        break;
      }
      case WireType::StartGroup:
        // The size is checked before the push, so exactly 100 nested groups still pass.
        if (open_groups.size() >= kGroupNestingLimit) return Unexpected(fault("recursion limit reached"));
        open_groups.push_back(key.field_number);
        break;
      case WireType::EndGroup:
        // An end tag must close the innermost open group with the same field number; for example,
        // start 9 followed by end 10 fails.
        if (open_groups.empty() || open_groups.back() != key.field_number) {
          return Unexpected(fault("unexpected end group tag"));
        }
        open_groups.pop_back();
        break;
    }
    // For a plain field or a closed group, this returns after the first pass.
    if (open_groups.empty()) return {};
    // The payload ran out while a group was still open.
    if (reader.at_end()) return Unexpected(fault("unexpected end of group"));
    Result<Key, DecodeError> next = read_key(reader);
    if (!next) return Unexpected(std::move(next).error());
    key = *next;
  }
}

struct KnownField {
  std::string_view name;
  WireType wire_type;
};

// Only numbers 1 to 8 are known, each with the single wire type it must arrive in; any other
// number is skipped rather than rejected.
std::optional<KnownField> known_field(std::uint32_t number) {
  switch (number) {
    case 1:
      return KnownField{"plan", WireType::Varint};
    case 2:
      return KnownField{"status", WireType::Varint};
    case 3:
      return KnownField{"billing_interval", WireType::Varint};
    case 4:
      return KnownField{"cancel_at_period_end", WireType::Varint};
    case 5:
      return KnownField{"current_period_end", WireType::LengthDelimited};
    case 6:
      return KnownField{"context_lookups_remaining", WireType::Varint};
    case 7:
      return KnownField{"context_refill_amount", WireType::Varint};
    case 8:
      return KnownField{"context_refill_cap", WireType::Varint};
    default:
      return std::nullopt;
  }
}

}  // namespace

// The message starts at its defaults, and each field read overwrites the previous value, so a
// field sent twice keeps its last value.
Result<v1::SubscriptionSummary, DecodeError> decode_subscription_summary(std::string_view payload) {
  v1::SubscriptionSummary summary;
  Reader reader(payload);
  while (!reader.at_end()) {
    Result<Key, DecodeError> key = read_key(reader);
    if (!key) return Unexpected(std::move(key).error());

    const std::optional<KnownField> known = known_field(key->field_number);
    if (!known) {
      Result<void, DecodeError> skipped = skip_field(reader, *key);
      if (!skipped) return Unexpected(std::move(skipped).error());
      continue;
    }
    // This check comes before any value byte is read, so a wrong wire type fails with the field's
    // name whatever the value bytes hold.
    if (key->wire_type != known->wire_type) {
      return Unexpected(field_fault(known->name, "invalid wire type: " + std::string(wire_type_name(key->wire_type)) +
                                                     " (expected " + std::string(wire_type_name(known->wire_type)) +
                                                     ")"));
    }

    // Field 5 is the only known length-delimited field; the text is checked for UTF-8 before it is
    // stored, then copied out of the payload.
    if (key->field_number == 5) {
      const std::optional<std::uint64_t> length = reader.varint();
      if (!length) return Unexpected(field_fault(known->name, "invalid varint"));
      const std::optional<std::string_view> text = reader.bytes(*length);
      if (!text) return Unexpected(field_fault(known->name, "buffer underflow"));
      if (!text::is_valid_utf8(*text)) {
        return Unexpected(field_fault(known->name, "invalid string value: data is not UTF-8 encoded"));
      }
      summary.set_current_period_end(std::string(*text));
      continue;
    }

    // Every remaining known field is a varint.
    const std::optional<std::uint64_t> value = reader.varint();
    if (!value) return Unexpected(field_fault(known->name, "invalid varint"));
    // 32-bit fields keep the low 32 bits, so a negative int32 sent as a
    // ten-byte varint reads back as itself.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value & 0xFFFFFFFFull));
    // Enumeration values are stored without a range check, so unlisted numbers are kept. For
    // example, 0xFFFFFFFFFFFFFFFF keeps its low bits 0xFFFFFFFF, which reads as -1.
    switch (key->field_number) {
      case 1:
        summary.set_plan(static_cast<v1::Plan>(low));
        break;
      case 2:
        summary.set_status(static_cast<v1::SubscriptionStatus>(low));
        break;
      case 3:
        summary.set_billing_interval(static_cast<v1::BillingInterval>(low));
        break;
      case 4:
        // This tests the full 64-bit value, not low, so 0x100000000 reads as true even though its
        // low 32 bits are zero.
        summary.set_cancel_at_period_end(*value != 0);
        break;
      case 6:
        summary.set_context_lookups_remaining(low);
        break;
      case 7:
        summary.set_context_refill_amount(low);
        break;
      case 8:
        summary.set_context_refill_cap(low);
        break;
      // Unreachable, since field 5 and unknown numbers never get this far.
      default:
        break;
    }
  }
  return summary;
}

}  // namespace quillset::proto
