#pragma once
// PlatformWaitlistStore puts the signed-in account on the service's waiting
// list for this desktop platform. It watches the account store: once the
// account is signed in with a session token it sends one join request for
// that user on a background thread and records the outcome as its state. It
// never retries by itself, and a result of a join that is no longer the
// active one is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/store.h"
#include "quillset/base/result.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/entity.h"
#include "quillset/gui/operation_slot.h"
#include "quillset/gui/subscription.h"
#include "quillset/gui/task.h"
#include "server/store.h"

namespace quillset_desktop::platform_waitlist {

inline constexpr std::string_view kLogTarget = "quillset_desktop::platform_waitlist";

// The build's target triple: the platform the join asks for, and the source
// of the platform label the window shows.
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";

// The path of the join endpoint below the website base URL.
inline constexpr std::string_view kWaitlistPath = "/api/desktop/waitlist";

namespace waitlist {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Joining {
  std::string user_id;
  std::string email;
  friend bool operator==(const Joining&, const Joining&) = default;
};
struct Joined {
  std::string user_id;
  std::string email;
  friend bool operator==(const Joined&, const Joined&) = default;
};
struct Failed {
  std::string user_id;
  std::string email;
  std::string message;  // the user message of the error
  bool requires_sign_in = false;  // the session expired: a retry signs in again
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace waitlist

using PlatformWaitlistState = std::variant<waitlist::Idle, waitlist::Joining, waitlist::Joined, waitlist::Failed>;

// Why one join request failed.
class PlatformWaitlistJoinError {
 public:
  enum class Kind : std::uint8_t {
    SessionExpired = 0,             // 401
    EmailVerificationRequired = 1,  // 403
    Rejected = 2,                   // 400
    WaitlistUnavailable = 3,        // any other failure; carries the HTTP client's text
    UnexpectedStatus = 4,           // an answer that is not 204; carries the status
  };

  static PlatformWaitlistJoinError session_expired() { return PlatformWaitlistJoinError(Kind::SessionExpired); }
  static PlatformWaitlistJoinError email_verification_required() {
    return PlatformWaitlistJoinError(Kind::EmailVerificationRequired);
  }
  static PlatformWaitlistJoinError rejected() { return PlatformWaitlistJoinError(Kind::Rejected); }
  static PlatformWaitlistJoinError waitlist_unavailable(std::string description);
  static PlatformWaitlistJoinError unexpected_status(std::uint16_t status);

  Kind kind() const { return m_kind; }
  // The HTTP client's description, for WaitlistUnavailable.
  const std::string& description() const { return m_description; }
  // The status, for UnexpectedStatus.
  std::uint16_t status() const { return m_status; }

  // What the log says (the `error` field); never shown to the user.
  std::string display() const;
  // What the window says, as the message of the Failed state.
  std::string_view user_message() const;

  friend bool operator==(const PlatformWaitlistJoinError&, const PlatformWaitlistJoinError&) = default;

 private:
  explicit PlatformWaitlistJoinError(Kind kind) : m_kind(kind) {}

  Kind m_kind;
  std::string m_description;
  std::uint16_t m_status = 0;
};

class PlatformWaitlistStore {
 public:
  PlatformWaitlistStore(quillset::gui::Entity<account::store::AccountStore> account,
                        quillset::gui::Entity<server::store::ServerStore> server);

  // Starts a join for the signed-in user, does nothing when this user already
  // has a join or a result, and resets to Idle when the account is not signed
  // in with a token. Runs inside an update of the store.
  void start_platform_waitlist_join(quillset::gui::Context<PlatformWaitlistStore>& cx);
  // Back to Idle: forgets the active request and cancels the running join.
  // Does not notify; the caller does.
  void reset_platform_waitlist();

  // The join through its counter, active id and task slot.
  quillset::gui::OperationSlot join_slot() { return {next_request_id, active_request_id, join_task}; }

  // Read them on the UI thread; change them only
  // through the operations above and the task body below.
  std::optional<std::uint64_t> active_request_id;
  std::uint64_t next_request_id = 1;
  PlatformWaitlistState state = waitlist::Idle{};
  std::optional<quillset::gui::Task> join_task;
  quillset::gui::Entity<account::store::AccountStore> account;
  quillset::gui::Entity<server::store::ServerStore> server;
};

// Registers, from inside an update of the waitlist store, the observer that
// runs a join start on every notification of the account store. The caller
// detaches the subscription: it ends by itself once either store is gone.
[[nodiscard]] quillset::gui::Subscription join_on_account_change(
    PlatformWaitlistStore& store, quillset::gui::Context<PlatformWaitlistStore>& cx);

// The end of the join task, inside an update of the store once the request
// has come back from its background thread: applies the answer if the
// request is still the active one and the store still joining.
void finish_platform_waitlist_join(PlatformWaitlistStore& store, quillset::gui::Context<PlatformWaitlistStore>& cx,
                                   std::uint64_t request_id, quillset::Result<void, PlatformWaitlistJoinError> result);

// POST {web_url without trailing "/"}/api/desktop/waitlist with the Bearer
// token. Blocks; runs on a background thread.
[[nodiscard]] quillset::Result<void, PlatformWaitlistJoinError> send_platform_waitlist_join_request(
    std::string_view web_url, std::string_view token);

// The request URL for a website base URL.
std::string platform_waitlist_url(std::string_view web_url);

// The request body, in indented form.
std::string platform_waitlist_request_body();

}  // namespace quillset_desktop::platform_waitlist
