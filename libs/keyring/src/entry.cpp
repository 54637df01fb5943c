/*
 * Builds Entry handles: create fails with NoDefaultStore while no default store is installed, and
 * create_in returns the store's build error unchanged.
 */
#include "quillset/keyring/entry.h"

#include "quillset/keyring/default_store.h"

namespace quillset::keyring {

Result<Entry, Error> Entry::create(std::string_view service, std::string_view account) {
  auto store = default_store();
  if (!store) {
    return Unexpected(Error(ErrorKind::NoDefaultStore));
  }
  return create_in(*store, service, account);
}

Result<Entry, Error> Entry::create_in(CredentialStore& store, std::string_view service, std::string_view account) {
  auto credential = store.build(service, account);
  if (!credential) {
    return Unexpected(std::move(credential).error());
  }
  return Entry(std::move(credential).value());
}

}  // namespace quillset::keyring
