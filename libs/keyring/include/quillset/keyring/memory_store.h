#pragma once
// A credential store that keeps its secrets in the process's memory. What is
// written stays readable through any credential built for the same address
// until the store goes away; nothing reaches the disk or outlives the process.
// For development and test runs that must not touch the desktop keyring.

#include <memory>

#include "quillset/keyring/credential_store.h"

namespace quillset::keyring {

// Creating one always succeeds.
std::shared_ptr<CredentialStore> make_memory_store();

}  // namespace quillset::keyring
