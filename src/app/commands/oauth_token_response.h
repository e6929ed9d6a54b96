#pragma once
// The token endpoint's success body, read strictly: one JSON object with
// nothing but JSON white space around it; unknown members skipped; a member
// given twice, a null access_token or token_type, or an expires_in that is
// not a non-negative integer up to 2^64-1 (1.0, 1e3, -1, "3600" included)
// fails the read. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/record_reader.h"

namespace qb::app::oauth {

struct TokenResponse {
  std::string access_token;                  // required
  std::optional<std::string> refresh_token;  // absent or null: none
  std::optional<std::uint64_t> expires_in;   // seconds; absent or null: none
  std::string token_type;                    // absent: empty; read and not used
};

// The record read from `body`, or the reader's one-line failure text.
text::ReadResult<TokenResponse> read_token_response(std::string_view body);

}  // namespace qb::app::oauth

template <>
struct qb::text::RecordDecl<qb::app::oauth::TokenResponse> {
  using T = qb::app::oauth::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr FieldSpec fields[] = {field<&T::access_token>("access_token", FieldKind::kRequired),
                                         field<&T::refresh_token>("refresh_token", FieldKind::kOptional),
                                         field<&T::expires_in>("expires_in", FieldKind::kOptional),
                                         field<&T::token_type>("token_type", FieldKind::kDefaulted)};
};
