#pragma once
// The credential store as the credential commands see it: entries addressed by
// service and account, each holding one secret. The real store (the desktop's
// Secret Service) lives under src/platform; tests use an in-memory fake.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.h"

namespace qb::app {

// A failure of the store, carrying the store's own description of it.
// Descriptions never contain the secret.
struct StoreFailure {
  std::string description;
};

// The outcome of a lookup or a delete when the store holds no such entry.
struct NoEntry {};

// The secret as the store holds it: raw bytes, not yet checked to be text.
struct FoundSecret {
  std::string bytes;
};

using ReadOutcome = std::variant<FoundSecret, NoEntry, StoreFailure>;
// A delete that removed an entry yields std::monostate.
using DeleteOutcome = std::variant<std::monostate, NoEntry, StoreFailure>;

// One opened entry (service + account). Owned by the caller for one call and
// used from the thread that opened it.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // A locked or unreachable store is a StoreFailure, never NoEntry.
  virtual ReadOutcome read() = 0;
  // Stores `secret` byte for byte (embedded NULs included); nullopt on success.
  virtual std::optional<StoreFailure> write(std::string_view secret) = 0;
  virtual DeleteOutcome remove() = 0;
};

using OpenOutcome = std::variant<std::unique_ptr<CredentialEntry>, StoreFailure>;

// Opens entries. Implementations may block (D-Bus round trips); the commands
// call them on the main thread only.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual OpenOutcome open(std::string_view service, std::string_view account) = 0;
};

// The keychain AppError for a store failure: its message is the store's
// description. Consumes the failure; cannot fail.
AppError keychain_error_from_store(StoreFailure&& failure);

}  // namespace qb::app
