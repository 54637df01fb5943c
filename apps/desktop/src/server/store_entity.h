#pragma once
// ServerStore as the UI thread holds it: one entity, created once from the
// server configuration and the runtime. Nothing updates it today, so the
// account store's observer on it never fires; it is wired so that a change
// of endpoint would revalidate the saved session. UI code reads it as a
// whole copy (what a background fetch takes along) or just its website base
// URL; background closures only ever see copies of the plain value.

#include <string>

#include "quillset/gui/app_context.h"
#include "quillset/gui/entity.h"
#include "server/store.h"

namespace quillset_desktop::server::store {

using ServerStoreEntity = quillset::gui::Entity<ServerStore>;

// A copy of all five fields: the texts copied, the runtime and cache shared.
ServerStore read_server_store(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx);

// The website base URL, unchanged.
std::string read_website_url(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx);

}  // namespace quillset_desktop::server::store
