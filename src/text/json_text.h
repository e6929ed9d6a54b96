#pragma once
// The one writer of the JSON texts that the native core hands to the page
// (answers, rejections, channel messages) and sends to servers: compact, and
// unable to fail on text that is not well-formed UTF-8, which it writes with
// U+FFFD in place of each ill-formed byte. A server's bytes or a file name can
// reach any of these texts; nlohmann's default writer throws on them. Pure;
// any thread.

#include <string>

#include <nlohmann/json.hpp>

namespace qb::text {

template <typename Json>
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qb::text
