#include "app/commands/oauth_token_response.h"

namespace qb::app::oauth {

text::ReadResult<TokenResponse> read_token_response(std::string_view body) {
  // The generic reader also takes a record in array form; the token endpoint
  // answers an object, and nothing else is accepted from it.
  const auto first = body.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && body[first] == '[') {
    return text::ReadError{"invalid type: sequence, expected struct TokenResponse"};
  }
  return text::read_record_json<TokenResponse>(body);
}

}  // namespace qb::app::oauth
