#pragma once
// The session token's keyring entry: reading the token at start-up or on a
// re-check, removing a token the website rejects, and writing the token of a
// new sign-in. The saved-session check (account/auth_session.h) decides when
// each happens; this file only talks to the credential store. Every
// operation blocks on the keyring and must run on a background thread.

#include <string>
#include <string_view>

#include "account/auth_handoff/exchange_response.h"
#include "account/saved_session.h"
#include "account/session_store_config.h"
#include "quillset/base/result.h"
#include "quillset/keyring/entry.h"

namespace quillset_desktop::account::session_token_store {

// Its events are steps of the saved-session check and of the sign-in's
// store, and keep the check's target, under which they are read and filtered.
inline constexpr std::string_view kLogTarget = "quillset_desktop::account::auth_session";

// The account name of the keyring entry; the service name comes from the
// session-store configuration.
inline constexpr std::string_view kSessionTokenAccount = "session-token";

// The entry (configured service, "session-token") on the process-wide
// default store, installing that store first when none is installed yet: the
// desktop keyring or an in-memory store, as the configuration says. The
// error is the credential store's display text.
[[nodiscard]] quillset::Result<quillset::keyring::Entry, std::string> open_session_token_entry(
    const SessionStoreConfig& config);

// What looking for a saved token found: the token when it is Available, the
// user text of an Unavailable check when it is Unavailable.
struct SessionTokenLookup {
  saved_session::SessionTokenState state = saved_session::SessionTokenState::Missing;
  std::string token;
  std::string_view message;
};

// The seed token of the in-memory store when it has one, else the keyring's.
[[nodiscard]] SessionTokenLookup load_session_token(const SessionStoreConfig& config);

// Removes the keyring entry: NoSession when it is gone afterwards, else
// Unavailable with kSessionRemovalFailedMessage and no token.
saved_session::SavedSessionCheck clear_saved_session(const SessionStoreConfig& config);

struct StoredSession {
  std::string token;
  auth_handoff::ExchangeUser user;
};

// Writes the token of a new sign-in into the keyring entry (replacing what is
// there) and hands the token and the user back; the error is the credential
// store's display text.
[[nodiscard]] quillset::Result<StoredSession, std::string> store_session_token(std::string token,
                                                                                auth_handoff::ExchangeUser user,
                                                                                SessionStoreConfig config);

}  // namespace quillset_desktop::account::session_token_store
