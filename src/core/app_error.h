#pragma once
// The native core's one error record. Commands return failures as values
// (never exceptions across the command boundary); the answer rule turns an
// AppError into the JSON object the interface receives.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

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

// A value or an AppError. C++20 has no std::expected; this is the small subset we use.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <typename E>
  requires std::is_constructible_v<AppError, E> &&(!std::is_constructible_v<T, E>)Result(E error)
      : state_(std::in_place_index<1>, AppError(std::move(error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  AppError& error() & { return std::get<1>(state_); }
  AppError&& error() && { return std::get<1>(std::move(state_)); }
  const AppError& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, AppError> state_;
};

// A command or operation with nothing to return.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace qb
