#pragma once
// An entry is the handle a program uses for one credential of the default
// store. Copies share one credential; it is released with the last copy.

#include <memory>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/keyring/credential_store.h"
#include "quillset/keyring/error.h"

namespace quillset::keyring {

class Entry {
 public:
  // An entry for (service, account) in the default store;
  // ErrorKind::NoDefaultStore when none is installed.
  [[nodiscard]] static Result<Entry, Error> create(std::string_view service, std::string_view account);
  // An entry for (service, account) in `store`.
  [[nodiscard]] static Result<Entry, Error> create_in(CredentialStore& store, std::string_view service,
                                                      std::string_view account);

  [[nodiscard]] Result<std::string, Error> get_password() const { return m_credential->get_password(); }
  [[nodiscard]] Result<void, Error> set_password(std::string_view password) const {
    return m_credential->set_password(password);
  }
  [[nodiscard]] Result<void, Error> delete_credential() const { return m_credential->delete_credential(); }

 private:
  explicit Entry(std::shared_ptr<Credential> credential) : m_credential(std::move(credential)) {}

  std::shared_ptr<Credential> m_credential;
};

}  // namespace quillset::keyring
