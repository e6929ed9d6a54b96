/*
 * Each handler reads its arguments and calls the gateway with the services' API base, HTTP client
 * factory and a time limit. It then answers either the gateway's error unchanged or the gateway's
 * result as text.
 */
#include "app/commands/provider_commands.h"

#include <exception>
#include <utility>
#include <vector>

#include "gateway/chat_command.h"
#include "gateway/models_command.h"

namespace qb::app::provider {

CommandFn send_message_stream_command() {
  return [](const Args& args, const Services& services) -> Result<std::string> {
    gateway::ChatArguments chat;
    chat.api_key = args.text("apiKey");
    // Each element already passed read_message when the arguments were read.
    for (const nlohmann::json& element : args.list("messages")) {
      // The element is read again to turn the JSON into the gateway's message type. If that read
      // fails, the handler returns a validation error carrying the reader's message.
      auto message = gateway::read_message(element);
      if (!message) return ValidationError{"invalid message: " + message.error().message};
      chat.messages.push_back(std::move(message).value());
    }
    chat.model = args.text("model");
    chat.max_tokens = args.optional_u32("maxTokens");
    chat.anthropic_token = args.optional_text("anthropicToken");
    chat.provider = args.optional_text("provider");

    // The channel may be empty, so emit checks it before every send.
    const auto& channel = args.channel("onEvent");
    // An event the page can no longer take is dropped; the request goes on.
    auto emit = [&channel](const gateway::StreamEvent& event) {
      try {
        if (channel) channel->send(gateway::stream_event_to_body(event));
      } catch (const std::exception&) {
      }
    };
    // While the call runs, the gateway passes each stream event to emit. The call is limited by
    // the services' chat_first_byte time limit.
    auto result = gateway::send_message_stream(chat, services.platform_api_base, services.http_client_factory, emit,
                                               services.time_limits.chat_first_byte);
    if (!result) return std::move(result).error();
    return gateway::stream_result_to_response(result.value());
  };
}

CommandFn list_models_command() {
  return [](const Args& args, const Services& services) -> Result<std::string> {
    const gateway::ModelsArguments models{args.text("apiKey"), args.optional_text("anthropicToken"),
                                          args.optional_text("provider")};
    auto listed = gateway::list_models(models, services.platform_api_base, services.http_client_factory,
                                       services.time_limits.model_list);
    // A failed listing returns the gateway's error as it is. Otherwise the list is written as the
    // answer.
    if (!listed) return std::move(listed).error();
    return gateway::models_to_response(listed.value());
  };
}

}  // namespace qb::app::provider
