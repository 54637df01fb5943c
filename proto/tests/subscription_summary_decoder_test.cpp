/*
 * Checks decode_subscription_summary three ways: a round trip through the generated encoder, a
 * table of hand-built payloads that must decode, and a table of malformed payloads whose exact
 * error text is compared. The small encoders below write wire bytes directly, so payloads can
 * carry what the generated encoder never emits: wrong wire types, overlong varints, groups and
 * unknown fields. Each table case runs under SCOPED_TRACE so that a failure names its case.
 */
#include "quillset/proto/subscription_summary_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillset::proto {
namespace {

// Seven bits per byte, lowest first, with the high bit set on every byte but the last. For
// example, 300 gives 0xAC 0x02, and the all-ones 64-bit value gives ten bytes.
std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
// The field is taken as 64 bits so that keys beyond the 32-bit limit can be built. For example,
// key(5, 2) is the single byte 0x2A.
std::string key(std::uint64_t field, std::uint64_t wire) { return varint((field << 3) | wire); }
std::string varint_field(std::uint64_t field, std::uint64_t value) { return key(field, 0) + varint(value); }
std::string bytes_field(std::uint64_t field, std::string_view value) {
  return key(field, 2) + varint(value.size()) + std::string(value);
}
// Writes depth start tags of field 9, then as many end tags of field 9; depth 2 gives start,
// start, end, end.
std::string nested_groups(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += key(9, 3);
    close = key(9, 4) + close;
  }
  return open + close;
}

// Comparing the serialized bytes checks every field and its presence at once. A refill cap of -3
// makes the encoder write a ten-byte varint.
TEST(SubscriptionSummaryDecoder, DecodesWhatTheGeneratedEncoderWrites) {
  v1::SubscriptionSummary sent;
  sent.set_plan(v1::PLAN_PRO);
  sent.set_status(v1::SUBSCRIPTION_STATUS_PAST_DUE);
  sent.set_billing_interval(v1::BILLING_INTERVAL_YEAR);
  sent.set_cancel_at_period_end(true);
  sent.set_current_period_end("2027-01-31T00:00:00Z");
  sent.set_context_lookups_remaining(12);
  sent.set_context_refill_amount(40);
  sent.set_context_refill_cap(-3);

  Result<v1::SubscriptionSummary, DecodeError> got = decode_subscription_summary(sent.SerializeAsString());
  ASSERT_TRUE(got.has_value()) << got.error().description;
  EXPECT_EQ(got->SerializeAsString(), sent.SerializeAsString());
  // Checked directly because a wrong sign would show as differing bytes only, not as a readable
  // value.
  EXPECT_EQ(got->context_refill_cap(), -3);
}

TEST(SubscriptionSummaryDecoder, AcceptedPayloads) {
  struct Case {
    const char* name;
    std::string payload;
    void (*check)(const v1::SubscriptionSummary&);
  };
  // Each case pairs a payload with its own assertions on the decoded message.
  const Case cases[] = {
      {"empty payload gives the defaults", "",
       [](const v1::SubscriptionSummary& s) {
         EXPECT_EQ(s.plan(), 0);
         EXPECT_EQ(s.status(), 0);
         EXPECT_FALSE(s.cancel_at_period_end());
         EXPECT_EQ(s.context_refill_amount(), 0);
         EXPECT_EQ(s.context_refill_cap(), 0);
         // These three fields track presence, so an empty payload leaves them unset rather than
         // set to zero.
         EXPECT_FALSE(s.has_billing_interval());
         EXPECT_FALSE(s.has_current_period_end());
         EXPECT_FALSE(s.has_context_lookups_remaining());
       }},
      {"billing interval 0 is present", varint_field(3, 0),
       [](const v1::SubscriptionSummary& s) {
         EXPECT_TRUE(s.has_billing_interval());
         EXPECT_EQ(s.billing_interval(), 0);
       }},
      {"open enumerations keep any number", varint_field(1, 7) + varint_field(2, 0xFFFFFFFFFFFFFFFFull),
       [](const v1::SubscriptionSummary& s) {
         // 7 is kept even if the enumeration does not list it. For status, the all-ones varint
         // keeps its low 32 bits, which read as -1.
         EXPECT_EQ(s.plan(), 7);
         EXPECT_EQ(s.status(), -1);
       }},
      {"a repeated field keeps its last value", varint_field(7, 5) + varint_field(7, 7),
       [](const v1::SubscriptionSummary& s) { EXPECT_EQ(s.context_refill_amount(), 7); }},
      {"negative int32 as a ten-byte varint", varint_field(6, static_cast<std::uint64_t>(-1)),
       [](const v1::SubscriptionSummary& s) {
         // The assertion stops this case before the value is read when the field is absent.
         ASSERT_TRUE(s.has_context_lookups_remaining());
         EXPECT_EQ(s.context_lookups_remaining(), -1);
       }},
      {"32-bit fields keep the low bits", varint_field(8, 0x100000005ull),
       [](const v1::SubscriptionSummary& s) { EXPECT_EQ(s.context_refill_cap(), 5); }},
      {"bool is any non-zero varint", varint_field(4, 300),
       [](const v1::SubscriptionSummary& s) { EXPECT_TRUE(s.cancel_at_period_end()); }},
      {"unknown field 9 of every wire type is skipped",
       varint_field(9, 1) + key(9, 1) + std::string(8, 'x') + bytes_field(9, "abc") + key(9, 3) +
           varint_field(1, 99) + key(9, 4) + key(9, 5) + std::string(4, 'y') + varint_field(1, 2),
       [](const v1::SubscriptionSummary& s) { EXPECT_EQ(s.plan(), 2); }},
      {"a large unknown field number is skipped", varint_field(0x1FFFFFFF, 3) + varint_field(2, 1),
       [](const v1::SubscriptionSummary& s) { EXPECT_EQ(s.status(), 1); }},
      {"groups nested 100 deep are skipped", nested_groups(100) + varint_field(1, 1),
       [](const v1::SubscriptionSummary& s) { EXPECT_EQ(s.plan(), 1); }},
      {"valid UTF-8 text is kept", bytes_field(5, "\xc3\xa9t\xc3\xa9"),
       [](const v1::SubscriptionSummary& s) { EXPECT_EQ(s.current_period_end(), "\xc3\xa9t\xc3\xa9"); }},
  };
  // A failing case stops only its own iteration's checks via SCOPED_TRACE context, but ASSERT_TRUE
  // ends the whole test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<v1::SubscriptionSummary, DecodeError> got = decode_subscription_summary(c.payload);
    // The error text is printed only when the decode fails.
    ASSERT_TRUE(got.has_value()) << got.error().description;
    c.check(*got);
  }
}

TEST(SubscriptionSummaryDecoder, RejectedPayloads) {
  struct Case {
    const char* name;
    std::string payload;
    std::string description;
  };
  // Faults inside a known field carry the field name after "SubscriptionSummary."; faults in keys
  // or skipped fields carry only the message name.
  const Case cases[] = {
      {"plan sent length-delimited", bytes_field(1, "\x01"),
       "failed to decode SubscriptionSummary.plan: invalid wire type: LengthDelimited (expected Varint)"},
      {"current_period_end sent as a varint", varint_field(5, 1),
       "failed to decode SubscriptionSummary.current_period_end: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"refill cap sent as fixed32", key(8, 5) + std::string(4, '\0'),
       "failed to decode SubscriptionSummary.context_refill_cap: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"current_period_end not UTF-8", bytes_field(5, "\xff\xfe"),
       "failed to decode SubscriptionSummary.current_period_end: invalid string value: data is not UTF-8 encoded"},
      {"current_period_end longer than the payload", key(5, 2) + varint(10) + "abc",
       "failed to decode SubscriptionSummary.current_period_end: buffer underflow"},
      {"truncated varint value", key(1, 0) + "\x80",
       "failed to decode SubscriptionSummary.plan: invalid varint"},
      {"eleven-byte varint value", key(2, 0) + std::string(10, '\x80') + "\x01",
       "failed to decode SubscriptionSummary.status: invalid varint"},
      {"key above 32 bits", varint(0x100000000ull), "failed to decode SubscriptionSummary: invalid key value: 4294967296"},
      {"wire type 6", key(9, 6), "failed to decode SubscriptionSummary: invalid wire type value: 6"},
      {"wire type 7", key(1, 7), "failed to decode SubscriptionSummary: invalid wire type value: 7"},
      {"field number 0", key(0, 0) + varint(1), "failed to decode SubscriptionSummary: invalid tag value: 0"},
      {"groups nested 101 deep", nested_groups(101), "failed to decode SubscriptionSummary: recursion limit reached"},
      {"end group without a start", key(9, 4), "failed to decode SubscriptionSummary: unexpected end group tag"},
      {"end group of another field", key(9, 3) + key(10, 4),
       "failed to decode SubscriptionSummary: unexpected end group tag"},
      {"group left open", key(9, 3) + varint_field(1, 1),
       "failed to decode SubscriptionSummary: unexpected end of group"},
      {"unknown fixed64 cut short", key(9, 1) + "1234", "failed to decode SubscriptionSummary: buffer underflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<v1::SubscriptionSummary, DecodeError> got = decode_subscription_summary(c.payload);
    // Asserted first so that error() is only read when decoding failed.
    ASSERT_FALSE(got.has_value());
    // Compared as whole strings, so any change of wording in fault, field_fault or wire_type_name
    // shows up here.
    EXPECT_EQ(got.error().description, c.description);
  }
}

}  // namespace
}  // namespace quillset::proto
