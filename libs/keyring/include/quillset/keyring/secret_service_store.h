#pragma once
// The desktop keyring: a credential store on the freedesktop Secret Service
// (GNOME Keyring, KWallet and others) over the session D-Bus. Items go into
// the default collection with the attributes `service` and `account` and a
// label that tells a person browsing their keyring whose item it is.
//
// Every D-Bus exchange is bounded in time, and nothing here ever opens an
// unlock prompt: creating the store fails with an error when there is no
// session bus, no Secret Service, or no unlocked default collection.

#include <chrono>
#include <memory>
#include <string>

#include "quillset/base/result.h"
#include "quillset/keyring/credential_store.h"
#include "quillset/keyring/error.h"

namespace quillset::keyring {

struct SecretServiceOptions {
  // The item label is this name, the account and the service, e.g.
  // "Quillset session-token (quillset)".
  std::string application_name = "Quillset";
  // Longest wait for one exchange with the bus or the Secret Service.
  std::chrono::milliseconds call_timeout{std::chrono::seconds(25)};
};

[[nodiscard]] Result<std::shared_ptr<CredentialStore>, Error> make_secret_service_store(
    const SecretServiceOptions& options = {});

}  // namespace quillset::keyring
