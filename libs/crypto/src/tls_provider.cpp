#include "quillset/crypto/tls_provider.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <mutex>

namespace quillset::crypto {

namespace {

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "OpenSSL initialisation failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<TlsProviderInstall, TlsProviderError> install_default_tls_provider() {
  static std::mutex mutex;
  static bool installed = false;
  static OSSL_PROVIDER* default_provider = nullptr;
  std::lock_guard lock(mutex);
  if (installed) return TlsProviderInstall::AlreadyInstalled;

  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    return Unexpected(TlsProviderError{openssl_error_text()});
  }
  // Kept loaded for the life of the process, so that no library's clean-up
  // can unload the algorithms the others still use.
  default_provider = OSSL_PROVIDER_try_load(nullptr, "default", 1);
  if (default_provider == nullptr) {
    return Unexpected(TlsProviderError{openssl_error_text()});
  }
  installed = true;
  return TlsProviderInstall::Installed;
}

}  // namespace quillset::crypto
