#pragma once
// The account status a successful call returns: the reply's values after the
// client's checks, with the plan and the subscription state as closed sets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/v1/quillset.pb.h"
#include "server/client/error.h"

namespace quillset_desktop::server::client {

enum class AccountPlan : std::uint8_t { Free, Pro };

// "Free Plan" or "Quillset Pro".
std::string_view account_plan_label(AccountPlan plan);

// The six subscription states, by their wire values.
enum class SubscriptionStatus : std::uint8_t {
  Active = 1,
  Trialing = 2,
  PastDue = 3,
  Canceled = 4,
  Incomplete = 5,
  Unpaid = 6,
};

enum class BillingInterval : std::uint8_t { Month = 1, Year = 2 };

struct AccountStatus {
  AccountPlan plan = AccountPlan::Free;
  SubscriptionStatus status = SubscriptionStatus::Active;
  std::optional<BillingInterval> billing_interval;
  bool cancel_at_period_end = false;
  std::optional<std::string> current_period_end;  // as received, not parsed
  std::optional<std::uint32_t> context_lookups_remaining;
  std::uint32_t context_refill_amount = 0;
  std::uint32_t context_refill_cap = 0;

  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;
};

// Checks a decoded reply in a fixed order; the first failing check gives a
// Contract error, not retryable, with its fixed text.
[[nodiscard]] quillset::Result<AccountStatus, ServerClientError> account_status_from_summary(
    const quillset::v1::SubscriptionSummary& summary);

}  // namespace quillset_desktop::server::client
