/*
 * A successful result resolves the reply with its text; a failed one rejects it with the error's
 * text.
 */
#include "app/answer.h"

#include <utility>

namespace qb::app {

void answer_with(shell::Reply& reply, Result<std::string> answer) {
  if (answer.ok()) {
    reply.resolve(std::move(answer).value());
    return;
  }
  reply.reject(app_error_to_text(answer.error()));
}

}  // namespace qb::app
