#pragma once
// The process-wide TLS set-up, done once by the process entry before any
// connection: OpenSSL's libssl (and its default provider) is initialised for
// the whole process, and every TLS user here (libcurl, gRPC) shares it.

#include <string>

#include "quillset/base/result.h"

namespace quillset::crypto {

enum class TlsProviderInstall {
  Installed,         // this call set up libssl for the process
  AlreadyInstalled,  // an earlier call in this process already had
};

struct TlsProviderError {
  std::string message;
  const std::string& display() const { return message; }
};

// Safe to call from any thread; only the first successful call does the work.
[[nodiscard]] Result<TlsProviderInstall, TlsProviderError> install_default_tls_provider();

}  // namespace quillset::crypto
