/*
 * Reads the server store entity on the UI thread, either as a whole by-value copy or as its
 * website URL alone.
 */
#include "server/store_entity.h"

namespace quillset_desktop::server::store {

ServerStore read_server_store(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx) {
  return entity.read(cx);
}

std::string read_website_url(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx) {
  return entity.read(cx).website_url;
}

}  // namespace quillset_desktop::server::store
