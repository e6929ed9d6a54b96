/*
 * Builds the credential commands as closures over a credential name. They read, write or delete
 * through services.credential_access() and pass any failure through unchanged as the command's
 * error.
 */
#include "app/commands/credential_commands.h"

#include "app/answer.h"
#include "app/credentials.h"
#include "text/json_text.h"

namespace qb::app {

CommandFn get_credential_command(std::string_view credential) {
  return [credential](const Args&, const Services& services) -> Result<std::string> {
    auto read = read_credential(services.credential_access(), credential);
    if (!read) return std::move(read).error();
    const auto& text = read.value();
    // An entry's text is answered as a quoted, escaped JSON string; no entry gives kNullAnswer.
    return text ? text::json_text(nlohmann::json(*text)) : std::string(kNullAnswer);
  };
}

CommandFn set_credential_command(std::string_view credential, std::string_view key, CredentialRule rule) {
  return [credential, key, rule](const Args& args, const Services& services) -> Result<std::string> {
    const std::string& value = args.text(key);
    // A failed rule returns before write_credential, so a rejected value is never stored.
    if (auto checked = rule(value); !checked) return std::move(checked).error();
    if (auto written = write_credential(services.credential_access(), credential, value); !written) {
      return std::move(written).error();
    }
    return std::string(kNullAnswer);
  };
}

CommandFn delete_credential_command(std::string_view credential) {
  return [credential](const Args&, const Services& services) -> Result<std::string> {
    if (auto deleted = delete_credential(services.credential_access(), credential); !deleted) {
      return std::move(deleted).error();
    }
    return std::string(kNullAnswer);
  };
}

}  // namespace qb::app
