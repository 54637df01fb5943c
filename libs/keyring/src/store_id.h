#pragma once
// The identifying text each store carries: its kind, the layer's version and
// the moment it was created.

#include <string>
#include <string_view>

namespace quillset::keyring::detail {

std::string make_store_id(std::string_view kind);

}  // namespace quillset::keyring::detail
