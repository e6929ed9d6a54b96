#pragma once
// The credential store on Linux: the desktop's Secret Service (GNOME Keyring,
// KWallet's bridge, ...) through libsecret. Items carry the attributes
// "service" and "account" and are stored in the default collection.

#include <future>

#include "app/credential_store.h"

namespace qb::platform {

// Blocking D-Bus calls: use from one thread (the main thread) at a time.
// open() fails when the session bus cannot be reached. A locked or missing
// default keyring is reported as a failure by read, write and delete, never
// as a missing entry. Failure texts are libsecret's / D-Bus's messages.
class SecretServiceStore final : public app::CredentialStore {
 public:
  // Connects to the Secret Service (and opens the one session that secrets
  // travel in) on a thread of its own, so that the first read finds both
  // ready instead of making those round trips on the start-up path. open()
  // waits for it; a failure here is met again, and reported, by the read.
  void connect_in_background();

  Result<std::unique_ptr<app::CredentialEntry>, app::StoreFailure> open(std::string_view service,
                                                                        std::string_view account) override;

 private:
  std::future<void> connecting_;
};

}  // namespace qb::platform
