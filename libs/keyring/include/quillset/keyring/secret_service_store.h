#pragma once
// The desktop keyring: a credential store on the freedesktop Secret Service
// (GNOME Keyring, KWallet and others) over the session D-Bus. Items go into
// the default collection with the attributes `service` and `account` and a
// label that tells a person browsing their keyring whose item it is.
//
// Creating the store fails with an error when there is no session bus or no
// Secret Service. A call that meets a locked item or default collection asks
// the Secret Service to unlock it, and a write that finds no default
// collection asks it to create one; the Secret Service then shows the
// desktop's own prompt, and the call waits for the user on the calling
// thread (never call these from a UI thread). A prompt that is dismissed,
// fails or cannot be shown ends the call with NoStorageAccess; a PromptScope
// keeps one user action from asking again after that. When the service
// restarts under the store (its session is then gone), a failed call reopens
// the service once and is tried again. Every exchange is bounded in time.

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
  // Longest wait for the user to answer an unlock or create prompt; the
  // prompt is dismissed when it passes.
  std::chrono::milliseconds prompt_timeout{std::chrono::minutes(5)};
};

[[nodiscard]] Result<std::shared_ptr<CredentialStore>, Error> make_secret_service_store(
    const SecretServiceOptions& options = {});

}  // namespace quillset::keyring
