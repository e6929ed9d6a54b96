/*
 * Builds the command table the dispatcher searches. Each entry pairs an exact command name with
 * where it runs, the ArgSpecs read before it runs, and the function that does the work. Credential
 * and OAuth entries are made by factory functions from their parameters.
 */
#include "app/command_table.h"

#include "app/commands/credential_commands.h"
#include "app/commands/health.h"
#include "app/commands/oauth_commands.h"
#include "app/commands/provider_commands.h"
#include "app/credentials.h"
#include "gateway/wire_records.h"

namespace qb::app {

// The lambda keeps name as a view, so the text it points at must outlive the returned CommandFn; a
// string literal does.
CommandFn not_available(std::string_view name) {
  return [name](const Args&, const Services&) -> Result<std::string> {
    return ValidationError{"The command " + std::string(name) + " is not available in this build."};
  };
}

namespace {

// Each element of `messages` must read as a Message; the reader's text becomes
// the argument error's detail.
Result<Unit, std::string> check_message_element(const nlohmann::json& element) {
  // On success the parsed Message is dropped, since only whether the element reads as one matters.
  // On failure its error message is moved out as the detail.
  auto message = gateway::read_message(element);
  if (message) return Unit{};
  return std::move(message).error().message;
}

}  // namespace

std::vector<CommandEntry> command_table() {
  using enum ArgKind;
  using enum CommandMode;
  // Each set_* entry's declared key must equal the key passed to set_credential_command, because
  // the command reads it with args.text and an undeclared key throws std::logic_error. Specs are
  // read in listed order and reading stops at the first failure, so onEvent, listed last, is
  // claimed only after every other send_message_stream argument has passed.
  return {
      {"get_api_key", kImmediate, {}, get_credential_command(kApiKeyCredential)},
      {"get_openai_token", kImmediate, {}, get_credential_command(kOpenAiTokenCredential)},
      {"get_anthropic_token", kImmediate, {}, get_credential_command(kAnthropicTokenCredential)},
      {"set_api_key",
       kImmediate,
       {{"key", kRequiredText}},
       set_credential_command(kApiKeyCredential, "key", check_api_key)},
      {"set_openai_token",
       kImmediate,
       {{"token", kRequiredText}},
       set_credential_command(kOpenAiTokenCredential, "token", check_token_not_blank)},
      {"set_anthropic_token",
       kImmediate,
       {{"token", kRequiredText}},
       set_credential_command(kAnthropicTokenCredential, "token", check_token_not_blank)},
      {"delete_api_key", kImmediate, {}, delete_credential_command(kApiKeyCredential)},
      {"delete_openai_token", kImmediate, {}, delete_credential_command(kOpenAiTokenCredential)},
      {"delete_anthropic_token", kImmediate, {}, delete_credential_command(kAnthropicTokenCredential)},

      {"oauth_start", kImmediate, {}, oauth::oauth_start_command()},
      {"oauth_exchange",
       kTask,
       {{"codeResponse", kRequiredText}, {"state", kRequiredText}, {"verifier", kRequiredText}},
       oauth::oauth_exchange_command()},
      {"check_connection", kTask, {{"apiKey", kRequiredText}}, health::check_connection_command()},
      {"list_models",
       kTask,
       {{"apiKey", kRequiredText}, {"anthropicToken", kOptionalText}, {"provider", kOptionalText}},
       provider::list_models_command()},
      {"send_message_stream",
       kTask,
       {{"apiKey", kRequiredText},
        {"messages", kRequiredList, check_message_element},
        {"model", kRequiredText},
        {"maxTokens", kOptionalU32},
        {"anthropicToken", kOptionalText},
        {"provider", kOptionalText},
        {"onEvent", kChannel}},
       provider::send_message_stream_command()},
  };
}

}  // namespace qb::app
