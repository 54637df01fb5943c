/*
 * Keeps secrets in one mutex-guarded map keyed by (service, account), shared by the store and
 * every credential it builds. Each credential call holds the mutex for its single map operation,
 * so calls on one store from several threads are serialised. Separate stores have separate maps.
 */
#include "quillset/keyring/memory_store.h"

#include <map>
#include <mutex>
#include <utility>

#include "store_id.h"

namespace quillset::keyring {

namespace {

using Address = std::pair<std::string, std::string>;

struct Secrets {
  std::mutex lock;
  // std::less<> makes the comparator transparent, for lookups with any type comparable to the key
  // pair.
  std::map<Address, std::string, std::less<>> by_address;
};

class MemoryCredential final : public Credential {
 public:
  MemoryCredential(std::shared_ptr<Secrets> secrets, Address address)
      : m_secrets(std::move(secrets)), m_address(std::move(address)) {}

  Result<std::string, Error> get_password() override {
    std::lock_guard guard(m_secrets->lock);
    auto found = m_secrets->by_address.find(m_address);
    if (found == m_secrets->by_address.end()) {
      return Unexpected(Error(ErrorKind::NoEntry));
    }
    // Returns the stored text by value, so later writes do not change a secret already read.
    return found->second;
  }

  Result<void, Error> set_password(std::string_view password) override {
    std::lock_guard guard(m_secrets->lock);
    // Writing to an address that holds a secret replaces it; an empty password is stored like any
    // other.
    m_secrets->by_address.insert_or_assign(m_address, std::string(password));
    return {};
  }

  Result<void, Error> delete_credential() override {
    std::lock_guard guard(m_secrets->lock);
    // erase returns how many entries it removed, so 0 means nothing was stored and yields NoEntry.
    if (m_secrets->by_address.erase(m_address) == 0) {
      return Unexpected(Error(ErrorKind::NoEntry));
    }
    return {};
  }

 private:
  std::shared_ptr<Secrets> m_secrets;
  Address m_address;
};

class MemoryStore final : public CredentialStore {
 public:
  MemoryStore() : m_id(detail::make_store_id("in-memory")), m_secrets(std::make_shared<Secrets>()) {}

  const std::string& id() const override { return m_id; }

  // Never fails and checks no names: any service and account strings, empty ones included, form an
  // address.
  Result<std::shared_ptr<Credential>, Error> build(std::string_view service, std::string_view account) override {
    return std::shared_ptr<Credential>(
        std::make_shared<MemoryCredential>(m_secrets, Address(std::string(service), std::string(account))));
  }

 private:
  std::string m_id;
  // Shared with every credential, so a credential stays usable even when it
  // outlives the store object.
  std::shared_ptr<Secrets> m_secrets;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_store() { return std::make_shared<MemoryStore>(); }

}  // namespace quillset::keyring
