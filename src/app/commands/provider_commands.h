#pragma once
// The command table's entries for the provider gateway's two commands: they
// turn the read arguments into the gateway's calls, wire the chat events into
// the call's channel and write the answers. The work itself is the gateway's
// (gateway/chat_command.h, gateway/models_command.h).

#include "app/command_table.h"

namespace qb::app::provider {

// send_message_stream: reads "apiKey", "messages", "model", "maxTokens",
// "anthropicToken", "provider" and "onEvent"; answers the StreamResult.
CommandFn send_message_stream_command();

// list_models: reads "apiKey", "anthropicToken" and "provider"; answers the
// list of ModelSummary.
CommandFn list_models_command();

}  // namespace qb::app::provider
