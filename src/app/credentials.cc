#include "app/credentials.h"

#include <utility>

#include "text/utf8_stream.h"

namespace qb::app {

AppError keychain_error_from_store(StoreFailure&& failure) {
  StoreFailure consumed = std::move(failure);
  return KeychainError{std::move(consumed.description)};
}

namespace {

// One whole line per write, flushed at once so lines keep their order with
// the rest of the program's output.
void log_line(std::ostream& stream, const std::string& line) {
  stream << line << '\n';
  stream.flush();
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// Opens the entry or converts the store's refusal. Nothing is logged here.
std::variant<std::unique_ptr<CredentialEntry>, AppError> open_entry(const CredentialAccess& access,
                                                                    std::string_view name) {
  OpenOutcome opened = access.store.open(access.service, name);
  if (auto* failure = std::get_if<StoreFailure>(&opened)) return keychain_error_from_store(std::move(*failure));
  return std::move(std::get<std::unique_ptr<CredentialEntry>>(opened));
}

}  // namespace

Result<std::optional<std::string>> read_credential(const CredentialAccess& access, std::string_view name) {
  auto opened = open_entry(access, name);
  if (auto* error = std::get_if<AppError>(&opened)) return std::move(*error);
  const auto entry = std::move(std::get<std::unique_ptr<CredentialEntry>>(opened));

  ReadOutcome outcome = entry->read();
  if (auto* found = std::get_if<FoundSecret>(&outcome)) {
    if (text::is_well_formed_utf8(found->bytes)) {
      log_line(access.out, "[keychain] Read credential for " + quoted(name) + ": present (" +
                               std::to_string(found->bytes.size()) + " chars)");
      return std::optional<std::string>(std::move(found->bytes));
    }
    outcome = StoreFailure{"The stored secret is not valid UTF-8 text"};
  }
  if (std::holds_alternative<NoEntry>(outcome)) {
    log_line(access.out, "[keychain] Read credential for " + quoted(name) + ": not found");
    return std::optional<std::string>();
  }
  auto& failure = std::get<StoreFailure>(outcome);
  log_line(access.err, "[keychain] Read credential for " + quoted(name) + " failed: " + failure.description);
  return keychain_error_from_store(std::move(failure));
}

Status write_credential(const CredentialAccess& access, std::string_view name, std::string_view value) {
  log_line(access.out,
           "[keychain] Writing credential for " + quoted(name) + " (" + std::to_string(value.size()) + " chars)");
  auto opened = open_entry(access, name);
  if (auto* error = std::get_if<AppError>(&opened)) return std::move(*error);
  const auto entry = std::move(std::get<std::unique_ptr<CredentialEntry>>(opened));

  if (auto failure = entry->write(value)) {
    log_line(access.err, "[keychain] Write credential for " + quoted(name) + " failed: " + failure->description);
    return keychain_error_from_store(std::move(*failure));
  }
  return ok_status();
}

Status delete_credential(const CredentialAccess& access, std::string_view name) {
  auto opened = open_entry(access, name);
  if (auto* error = std::get_if<AppError>(&opened)) return std::move(*error);
  const auto entry = std::move(std::get<std::unique_ptr<CredentialEntry>>(opened));

  DeleteOutcome outcome = entry->remove();
  if (auto* failure = std::get_if<StoreFailure>(&outcome)) return keychain_error_from_store(std::move(*failure));
  return ok_status();
}

Status check_api_key(std::string_view key) {
  // Both prefixes are eight bytes, so starts_with also enforces the minimum length.
  if (key.starts_with("qb_live_") || key.starts_with("qb_test_")) return ok_status();
  return ValidationError{"API key must start with 'qb_live_' or 'qb_test_'"};
}

Status check_token_not_blank(std::string_view token) {
  // The 25 code points with the Unicode White_Space property, as UTF-8.
  static constexpr std::string_view kWhiteSpace[] = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // Blank exactly when the token is a run of white space; the texts are
  // prefix-free, so consuming them greedily decides it.
  while (!token.empty()) {
    bool consumed = false;
    for (std::string_view space : kWhiteSpace) {
      if (token.starts_with(space)) {
        token.remove_prefix(space.size());
        consumed = true;
        break;
      }
    }
    if (!consumed) return ok_status();
  }
  return ValidationError{"Token cannot be empty"};
}

}  // namespace qb::app
