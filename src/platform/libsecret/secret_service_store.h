#pragma once
// The credential store on Linux: the desktop's Secret Service (GNOME Keyring,
// KWallet's bridge, ...) through libsecret. Items carry the attributes
// "service" and "account" and are stored in the default collection.

#include "app/credential_store.h"

namespace qb::platform {

// Blocking D-Bus calls: use from one thread (the main thread) at a time.
// open() fails when no Secret Service can be reached. A locked or missing
// default keyring is reported as a failure by read, write and delete, never
// as a missing entry. Failure texts are libsecret's / D-Bus's messages.
class SecretServiceStore final : public app::CredentialStore {
 public:
  app::OpenOutcome open(std::string_view service, std::string_view account) override;
};

}  // namespace qb::platform
