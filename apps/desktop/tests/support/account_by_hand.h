#pragma once
// Moves the real account store into a state by hand, inside an update that
// notifies, the way the store's own operations end: tests of what follows the
// account (the waitlist, the shell) then see only their own behaviour.

#include <optional>
#include <string>
#include <utility>

#include "account/store.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/entity.h"

namespace quillset_desktop::testing {

inline void set_account(quillset::gui::AppContext& cx, const quillset::gui::Entity<account::store::AccountStore>& account,
                        account::state::AuthState auth_state, std::optional<std::string> token) {
  account.update(cx, [&](account::store::AccountStore& store,
                               quillset::gui::Context<account::store::AccountStore>& account_cx) {
    store.auth_state = std::move(auth_state);
    store.session_token = std::move(token);
    account_cx.notify();
  });
}

}  // namespace quillset_desktop::testing
