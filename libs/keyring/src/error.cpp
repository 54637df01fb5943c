/*
 * Turns an Error into text for people.
 */
#include "quillset/keyring/error.h"

namespace quillset::keyring {

namespace {
std::string with_detail(std::string_view lead, const std::string& detail) {
  std::string text(lead);
  // An empty detail adds no separator, so NoStorageAccess without detail shows only its lead-in.
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}
}  // namespace

std::string Error::display() const {
  switch (m_kind) {
    // NoEntry, NoDefaultStore and BadEncoding show a fixed sentence and leave out any detail.
    case ErrorKind::NoEntry:
      return "No credential is stored for this service and account";
    case ErrorKind::NoDefaultStore:
      return "No default credential store is installed";
    case ErrorKind::NoStorageAccess:
      return with_detail("The credential store cannot be reached", m_detail);
    case ErrorKind::PlatformFailure:
      return with_detail("The credential store reported an error", m_detail);
    case ErrorKind::BadEncoding:
      return "The stored credential is not UTF-8 text";
    case ErrorKind::InvalidAddress:
      return with_detail("The credential address is not usable", m_detail);
  }
  // Reached only for a value outside the named kinds, such as one cast from a number.
  return "Unknown credential store error";
}

}  // namespace quillset::keyring
