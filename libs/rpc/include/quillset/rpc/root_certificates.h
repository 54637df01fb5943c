#pragma once
// The system's trusted root certificates as one PEM text. gRPC reads only its
// own bundled default, so the usual variables are honoured here: SSL_CERT_FILE
// (a PEM file) and SSL_CERT_DIR (directories, ":"-separated) when either is
// set, else the Debian system bundle.

#include <string>

#include "quillset/base/result.h"

namespace quillset::rpc {

inline constexpr const char* kSystemCertificateBundle = "/etc/ssl/certs/ca-certificates.crt";

// Every distinct certificate found, in the order found; an error when there is none.
[[nodiscard]] Result<std::string, std::string> load_root_certificates();

}  // namespace quillset::rpc
