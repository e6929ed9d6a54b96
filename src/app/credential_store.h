#pragma once
// The credential store as the credential commands see it: entries addressed by
// service and account, each holding one secret. The real store (the desktop's
// Secret Service) lives under src/platform; tests use an in-memory fake.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qb::app {

// A failure of the store, carrying the store's own description of it.
// Descriptions never contain the secret.
struct StoreFailure {
  std::string description;
};

// One opened entry (service + account). Owned by the caller for one call and
// used from the thread that opened it.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The secret as the store holds it (raw bytes, not yet checked to be
  // text), or nullopt when the store holds no such entry. A locked or
  // unreachable store is a failure, never nullopt.
  virtual Result<std::optional<std::string>, StoreFailure> read() = 0;
  // Stores `secret` byte for byte (embedded NULs included).
  virtual Result<Unit, StoreFailure> write(std::string_view secret) = 0;
  // Whether an entry was removed: false when the store held none (and, as
  // with read, a locked store is a failure).
  virtual Result<bool, StoreFailure> remove() = 0;
};

// Opens entries. Implementations may block (D-Bus round trips); the commands
// call them on the main thread only.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::unique_ptr<CredentialEntry>, StoreFailure> open(std::string_view service,
                                                                      std::string_view account) = 0;
};

}  // namespace qb::app
