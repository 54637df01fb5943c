#include "quillset/keyring/default_store.h"

#include <mutex>
#include <shared_mutex>

namespace quillset::keyring {

namespace {

struct DefaultStoreSlot {
  // Readers take the shared side; an install takes the exclusive side only
  // for the pointer swap. `install` serialises whole installs, so a slow
  // store creation never holds up readers of an installed store.
  std::shared_mutex lock;
  std::mutex install;
  std::shared_ptr<CredentialStore> store;
};

DefaultStoreSlot& slot() {
  static DefaultStoreSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<CredentialStore> default_store() {
  auto& s = slot();
  std::shared_lock read(s.lock);
  return s.store;
}

std::shared_ptr<CredentialStore> install_default_store(std::shared_ptr<CredentialStore> store) {
  auto& s = slot();
  std::unique_lock write(s.lock);
  if (!s.store) {
    s.store = std::move(store);
  }
  return s.store;
}

Result<std::shared_ptr<CredentialStore>, Error> default_store_or_install(const StoreFactory& make) {
  if (auto installed = default_store()) {
    return installed;
  }
  auto& s = slot();
  std::lock_guard one_install(s.install);
  if (auto installed = default_store()) {
    return installed;
  }
  auto made = make();
  if (!made) {
    return Unexpected(std::move(made).error());
  }
  return install_default_store(std::move(made).value());
}

}  // namespace quillset::keyring
