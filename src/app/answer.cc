#include "app/answer.h"

#include <utility>

#include "text/json_text.h"

namespace qb::app {

void answer_with(shell::Reply& reply, Result<std::string> answer) {
  if (answer.ok()) {
    reply.resolve(std::move(answer).value());
    return;
  }
  std::string rejection;
  try {
    rejection = app_error_to_text(answer.error());
  } catch (const nlohmann::json::exception& e) {
    // The writer's message is plain ASCII, so it always serialises.
    rejection = text::json_text(nlohmann::json(std::string(e.what())));
  }
  reply.reject(std::move(rejection));
}

}  // namespace qb::app
