#pragma once
// ServerStore as the UI thread holds it: one entity, created once from the
// server configuration and the runtime, never updated. UI code reads it as a
// whole copy (what a background fetch takes along) or just its website base
// URL; background closures only ever see copies of the plain value.

#include <memory>
#include <string>

#include "quillset/gui/app_context.h"
#include "quillset/gui/entity.h"
#include "quillset/runtime/runtime.h"
#include "server/store.h"

namespace quillset_desktop::server::store {

using ServerStoreEntity = quillset::gui::Entity<ServerStore>;

// Wraps the runtime in a shared handle, starts with an empty channel cache
// and registers the value as a new entity.
ServerStoreEntity new_server_store_entity(quillset::gui::AppContext& cx, ServerConfig config,
                                          std::unique_ptr<quillset::runtime::Runtime> runtime);

// A copy of all five fields: the texts copied, the runtime and cache shared.
ServerStore read_server_store(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx);

// The website base URL, unchanged.
std::string read_website_url(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx);

}  // namespace quillset_desktop::server::store
