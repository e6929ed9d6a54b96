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
Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialAccess& access, std::string_view name) {
  auto opened = access.store.open(access.service, name);
  if (!opened.ok()) return keychain_error_from_store(std::move(opened).error());
  return std::move(opened).value();
}

}  // namespace

Result<std::optional<std::string>> read_credential(const CredentialAccess& access, std::string_view name) {
  auto opened = open_entry(access, name);
  if (!opened.ok()) return std::move(opened).error();
  const auto entry = std::move(opened).value();

  auto read = entry->read();
  if (read.ok() && read.value() && !text::is_well_formed_utf8(*read.value())) {
    read = StoreFailure{"The stored secret is not valid UTF-8 text"};
  }
  if (!read.ok()) {
    StoreFailure& failure = read.error();
    log_line(access.err, "[keychain] Read credential for " + quoted(name) + " failed: " + failure.description);
    return keychain_error_from_store(std::move(failure));
  }
  std::optional<std::string>& secret = read.value();
  if (!secret) {
    log_line(access.out, "[keychain] Read credential for " + quoted(name) + ": not found");
    return std::optional<std::string>();
  }
  log_line(access.out, "[keychain] Read credential for " + quoted(name) + ": present (" +
                           std::to_string(secret->size()) + " chars)");
  return std::move(secret);
}

Status write_credential(const CredentialAccess& access, std::string_view name, std::string_view value) {
  log_line(access.out,
           "[keychain] Writing credential for " + quoted(name) + " (" + std::to_string(value.size()) + " chars)");
  auto opened = open_entry(access, name);
  if (!opened.ok()) return std::move(opened).error();
  const auto entry = std::move(opened).value();

  if (auto written = entry->write(value); !written.ok()) {
    StoreFailure& failure = written.error();
    log_line(access.err, "[keychain] Write credential for " + quoted(name) + " failed: " + failure.description);
    return keychain_error_from_store(std::move(failure));
  }
  return ok_status();
}

Status delete_credential(const CredentialAccess& access, std::string_view name) {
  auto opened = open_entry(access, name);
  if (!opened.ok()) return std::move(opened).error();
  const auto entry = std::move(opened).value();

  // Removed or never there: either way the entry is gone.
  if (auto removed = entry->remove(); !removed.ok()) return keychain_error_from_store(std::move(removed).error());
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
