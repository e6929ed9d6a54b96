#pragma once
// The three credential functions beneath the credential commands, and the two
// rules that guard what may be stored. Main thread only (the store blocks).

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/credential_store.h"
#include "core/app_error.h"

namespace qb::app {

// Credential names: the accounts of the store entries.
inline constexpr std::string_view kApiKeyCredential = "api_key";
inline constexpr std::string_view kOpenAiTokenCredential = "openai_token";
inline constexpr std::string_view kAnthropicTokenCredential = "anthropic_token";

// Where the credential functions reach the store and write their "[keychain]"
// lines. Borrowed references: all must outlive the call.
struct CredentialAccess {
  CredentialStore& store;
  std::string_view service;  // the application identifier
  std::ostream& out;         // found / not found / writing lines
  std::ostream& err;         // refused read / write lines
};

// The stored text, nullopt when there is no entry, or a keychain error. A
// stored secret that is not UTF-8 text is a read failure. Logs one line,
// except when the entry cannot be opened.
Result<std::optional<std::string>> read_credential(const CredentialAccess& access, std::string_view name);

// Stores `value` exactly as given. Logs the "Writing" line before anything
// else, and a failure line when the store refuses the write.
Status write_credential(const CredentialAccess& access, std::string_view name, std::string_view value);

// The keychain AppError for a store failure, as the credential commands
// answer it: its message is the store's description. Consumes the failure;
// cannot fail.
AppError keychain_error_from_store(StoreFailure&& failure);

// Removes the entry; a missing entry is success. Logs nothing.
Status delete_credential(const CredentialAccess& access, std::string_view name);

// API-key rule: at least 8 bytes, starting with "qb_live_" or "qb_test_"
// (byte-wise, case-sensitive, nothing trimmed). Else a validation error.
Status check_api_key(std::string_view key);

// Blank-token rule: a validation error "Token cannot be empty" when the token
// consists only of Unicode White_Space characters (or nothing).
Status check_token_not_blank(std::string_view token);

}  // namespace qb::app
