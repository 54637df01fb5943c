/*
 * Turns a decoded SubscriptionSummary into an AccountStatus and checks each field in a fixed
 * order. The first failing check returns a non-retryable Contract error naming the bad value. Wire
 * integers become the closed enums, and absent optional fields stay empty instead of getting
 * defaults. account_plan_label gives the plan's display text.
 */
#include "server/client/account_status.h"

#include <fmt/format.h>

namespace quillset_desktop::server::client {
namespace {

// Contract errors are never retryable and carry neither of the two optional fields.
ServerClientError contract(std::string message) {
  return ServerClientError{ServerClientErrorKind::contract(), std::move(message), false, std::nullopt, std::nullopt};
}

}  // namespace

std::string_view account_plan_label(AccountPlan plan) {
  switch (plan) {
    case AccountPlan::Free:
      return "Free Plan";
    case AccountPlan::Pro:
      return "Quillset Pro";
  }
  // Reached only for a value outside the two enumerators; it falls back to the free label.
  return "Free Plan";
}

quillset::Result<AccountStatus, ServerClientError> account_status_from_summary(
    const quillset::v1::SubscriptionSummary& summary) {
  using quillset::Unexpected;
  AccountStatus status;

  const std::int32_t plan = summary.plan();
  // A zero plan is treated as the field being unset.
  if (plan == 0) return Unexpected(contract("Account status is missing a plan."));
  if (plan != 1 && plan != 2) return Unexpected(contract(fmt::format("Unsupported account plan: {}.", plan)));
  // Wire 1 is Free and wire 2 is Pro; the enum's own values (0 and 1) differ, so a cast would be
  // wrong here.
  status.plan = plan == 1 ? AccountPlan::Free : AccountPlan::Pro;

  const std::int32_t subscription = summary.status();
  if (subscription == 0) return Unexpected(contract("Account status is missing a subscription status."));
  // The accepted range 1..6 equals the SubscriptionStatus wire values, so the cast below is
  // direct.
  if (subscription < 1 || subscription > 6) {
    return Unexpected(contract(fmt::format("Unsupported account subscription status: {}.", subscription)));
  }
  status.status = static_cast<SubscriptionStatus>(subscription);

  if (summary.has_billing_interval()) {
    const std::int32_t interval = summary.billing_interval();
    // A present interval of 0 is an error, while an absent one simply leaves billing_interval
    // empty.
    if (interval == 0) return Unexpected(contract("Account status has an unspecified billing interval."));
    if (interval != 1 && interval != 2) {
      return Unexpected(contract(fmt::format("Unsupported billing interval: {}.", interval)));
    }
    status.billing_interval = static_cast<BillingInterval>(interval);
  }

  if (summary.has_context_lookups_remaining()) {
    const std::int32_t remaining = summary.context_lookups_remaining();
    // Negative values are rejected before the unsigned cast; -1 would otherwise become 4294967295.
    if (remaining < 0) {
      return Unexpected(contract(fmt::format("context_lookups_remaining must not be negative: {}.", remaining)));
    }
    status.context_lookups_remaining = static_cast<std::uint32_t>(remaining);
  }
  // The refill fields are always checked, set or not, and both are checked before either is
  // stored.
  if (summary.context_refill_amount() < 0) {
    return Unexpected(
        contract(fmt::format("context_refill_amount must not be negative: {}.", summary.context_refill_amount())));
  }
  if (summary.context_refill_cap() < 0) {
    return Unexpected(
        contract(fmt::format("context_refill_cap must not be negative: {}.", summary.context_refill_cap())));
  }
  status.context_refill_amount = static_cast<std::uint32_t>(summary.context_refill_amount());
  status.context_refill_cap = static_cast<std::uint32_t>(summary.context_refill_cap());

  status.cancel_at_period_end = summary.cancel_at_period_end();
  if (summary.has_current_period_end()) status.current_period_end = summary.current_period_end();
  return status;
}

}  // namespace quillset_desktop::server::client
