/*
 * Reads the message of any AppError variant and builds its JSON form. An api error carries status,
 * code, message and request_id, and the other three variants carry kind and message only.
 * app_error_to_text serializes that JSON.
 */
#include "core/app_error.h"

#include "text/json_text.h"

namespace qb {

const std::string& error_message(const AppError& error) {
  return std::visit([](const auto& e) -> const std::string& { return e.message; }, error);
}

nlohmann::json app_error_to_json(const AppError& error) {
  // nlohmann::json objects are std::map-backed, so members come out in key order.
  return std::visit(
      [](const auto& e) -> nlohmann::json {
        using E = std::decay_t<decltype(e)>;
        nlohmann::json out = nlohmann::json::object();
        // The branches use if constexpr because only ApiError has status, code and request_id.
        if constexpr (std::is_same_v<E, ApiError>) {
          out["kind"] = "api";
          out["status"] = e.status;
          out["code"] = e.code;
          out["message"] = e.message;
          // An absent id is written as an explicit null, so the key is always present.
          out["request_id"] = e.request_id ? nlohmann::json(*e.request_id) : nlohmann::json(nullptr);
        } else {
          if constexpr (std::is_same_v<E, KeychainError>) out["kind"] = "keychain";
          if constexpr (std::is_same_v<E, NetworkError>) out["kind"] = "network";
          if constexpr (std::is_same_v<E, ValidationError>) out["kind"] = "validation";
          out["message"] = e.message;
        }
        return out;
      },
      error);
}

std::string app_error_to_text(const AppError& error) { return text::json_text(app_error_to_json(error)); }

}  // namespace qb
