#pragma once
// The application's three stores, wired by its own create_app_stores, for
// tests that move the account by hand: the website at `web_url`, the session
// in memory, and a server store with no runtime, so that nothing reaches the
// account-status API (its endpoint is only a name here).

#include <optional>
#include <string>
#include <utility>

#include "lib/init_app.h"
#include "quillset/gui/app_context.h"
#include "server/store.h"

namespace quillset_desktop::testing {

inline AppStores create_offline_app_stores(std::string web_url, quillset::gui::AppContext& cx) {
  return create_app_stores(server::store::ServerStore{"http://127.0.0.1:50051", std::move(web_url),
                                                      server::store::EndpointSource::Environment, nullptr, nullptr},
                           MockKeyring{"quillset", std::nullopt}, cx);
}

}  // namespace quillset_desktop::testing
