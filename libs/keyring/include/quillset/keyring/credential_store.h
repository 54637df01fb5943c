#pragma once
// A credential store keeps text secrets addressed by a service name and an
// account name. A store hands out credentials, small handles for one address
// that read, write and delete its secret; each kind of store (in memory, the
// desktop's Secret Service) implements both interfaces.

#include <memory>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/keyring/error.h"

namespace quillset::keyring {

// One (service, account) address in one store. Thread-safe.
class Credential {
 public:
  virtual ~Credential() = default;
  // The stored text exactly as written; ErrorKind::NoEntry when nothing is stored.
  [[nodiscard]] virtual Result<std::string, Error> get_password() = 0;
  // Writes `password`, replacing what was stored at this address.
  [[nodiscard]] virtual Result<void, Error> set_password(std::string_view password) = 0;
  // Removes the stored secret; ErrorKind::NoEntry when nothing was stored.
  [[nodiscard]] virtual Result<void, Error> delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // A text that identifies this store instance (kind, version, creation time).
  virtual const std::string& id() const = 0;
  // A credential for the address. Touches no stored data: an address that
  // holds nothing still builds, and its reads report NoEntry.
  [[nodiscard]] virtual Result<std::shared_ptr<Credential>, Error> build(std::string_view service,
                                                                         std::string_view account) = 0;
};

}  // namespace quillset::keyring
