#pragma once
// The one way the native core says "failed": a Result holds either a value or
// an error, never both. C++20 has no std::expected; this is the small subset
// the code uses. Each layer fails with an error type of its own (net::Failure,
// text::ReadError, platform::SystemFailure, ...); commands fail with an
// AppError (core/app_error.h), where Result<T> means Result<T, AppError>.

#include <type_traits>
#include <utility>
#include <variant>

namespace qb {

// The value of a Result with nothing to return: Result<Unit, E> succeeds
// with Unit{} or fails with an E.
struct Unit {};

template <typename T, typename E>
class Result {
  static_assert(!std::is_same_v<T, E>, "a Result's value and error types must differ");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  // From anything that makes an E but no T (one alternative of a variant E, say).
  template <typename F>
  requires std::is_constructible_v<E, F> &&(!std::is_constructible_v<T, F>)Result(F error)
      : state_(std::in_place_index<1>, E(std::move(error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // value() only when ok(), error() only when not.
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  E& error() & { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }
  const E& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace qb
