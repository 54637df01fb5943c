#pragma once
// Failures of the credential store. Callers branch on the kind (a missing
// entry is an expected outcome, not a fault) and show `display()` to people;
// no error text ever carries a secret.

#include <cstdint>
#include <string>

namespace quillset::keyring {

enum class ErrorKind : std::uint8_t {
  NoEntry,          // nothing is stored for the (service, account) pair
  NoDefaultStore,   // an entry was asked for before any store was installed
  NoStorageAccess,  // the store cannot be reached: no bus, no service, locked and not unlocked, no answer in time
  PlatformFailure,  // the store answered with an error of its own
  BadEncoding,      // the stored secret is not UTF-8 text
  InvalidAddress,   // the service or account name cannot address a credential in this store
};

class Error {
 public:
  explicit Error(ErrorKind kind, std::string detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

  ErrorKind kind() const { return m_kind; }
  bool is_no_entry() const { return m_kind == ErrorKind::NoEntry; }
  // What the underlying store said, without the fixed lead-in of the kind.
  const std::string& detail() const { return m_detail; }
  // The text for people and logs: a fixed sentence per kind, then the detail.
  std::string display() const;

 private:
  ErrorKind m_kind;
  std::string m_detail;
};

}  // namespace quillset::keyring
