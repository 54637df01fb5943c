#include "server/store_entity.h"

#include <utility>

namespace quillset_desktop::server::store {

ServerStoreEntity new_server_store_entity(quillset::gui::AppContext& cx, ServerConfig config,
                                          std::unique_ptr<quillset::runtime::Runtime> runtime) {
  return cx.new_entity<ServerStore>(make_server_store(std::move(config), std::move(runtime)));
}

ServerStore read_server_store(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx) {
  return entity.read(cx);
}

std::string read_website_url(const ServerStoreEntity& entity, const quillset::gui::AppContext& cx) {
  return entity.read(cx).website_url;
}

}  // namespace quillset_desktop::server::store
