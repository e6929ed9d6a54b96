#pragma once
// The error record of the application's commands. Commands return failures
// as values (never exceptions across the command boundary); the answer rule
// turns an AppError into the JSON object the interface receives. The layers
// beneath fail with errors of their own, turned into an AppError by the
// command that called them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qb {

struct KeychainError {
  std::string message;
};
struct NetworkError {
  std::string message;
};
struct ApiError {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
  std::optional<std::string> request_id;
};
struct ValidationError {
  std::string message;
};

// Variants in declaration order: keychain, network, api, validation.
using AppError = std::variant<KeychainError, NetworkError, ApiError, ValidationError>;

// The error's human-readable message, whatever its variant.
const std::string& error_message(const AppError& error);

// JSON form: {"kind":...} plus the variant's members, keys in alphabetical
// order, "request_id" null when absent.
nlohmann::json app_error_to_json(const AppError& error);

// The compact JSON text of app_error_to_json, the rejection the interface
// receives. Texts that are not well-formed UTF-8 (a server's bytes, an
// address) are written with U+FFFD in place of each ill-formed sequence, so
// the error always reaches the page as its object.
std::string app_error_to_text(const AppError& error);

// A command's outcome: Result<T> is Result<T, AppError> (core/result.h).
template <typename T, typename E = AppError>
class Result;

// A command or operation with nothing to return.
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace qb
