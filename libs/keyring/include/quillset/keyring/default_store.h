#pragma once
// The process-wide default credential store. A program installs one store,
// once, and every entry it opens afterwards lives in that store. It starts
// empty; a store, once installed, is never replaced or removed.

#include <functional>
#include <memory>

#include "quillset/base/result.h"
#include "quillset/keyring/credential_store.h"
#include "quillset/keyring/error.h"

namespace quillset::keyring {

// The installed store, or nullptr when none is installed yet.
std::shared_ptr<CredentialStore> default_store();

// Installs `store` when none is installed. Returns the store in effect
// afterwards: `store` itself, or the one that was installed before it.
std::shared_ptr<CredentialStore> install_default_store(std::shared_ptr<CredentialStore> store);

using StoreFactory = std::function<Result<std::shared_ptr<CredentialStore>, Error>()>;

// The installed store; when none is installed, builds one with `make` and
// installs it in the same step, so two threads that arrive first together
// never build two stores. A failed `make` installs nothing and its error is
// returned: the next call tries again.
[[nodiscard]] Result<std::shared_ptr<CredentialStore>, Error> default_store_or_install(const StoreFactory& make);

}  // namespace quillset::keyring
