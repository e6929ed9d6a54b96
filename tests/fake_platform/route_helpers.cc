/*
 * Helpers for the proxy routes: provider-shaped error bodies, one handler function registered on
 * an Anthropic and an OpenAI path, header checks that collect problem messages, and credential
 * reading. credentials_of splits the Authorization and x-api-key headers, and
 * reject_bad_credentials then answers a 401 through send_json_error. HeaderCheck only collects
 * messages and leaves the reply to its caller.
 */
#include "route_helpers.h"

#include <iostream>

#include <nlohmann/json.hpp>

namespace qb::fake {

std::string api_error_body(Shape shape, const std::string& type, const std::string& message) {
  nlohmann::ordered_json body;
  if (shape == Shape::kAnthropic) {
    body = {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
  } else {
    body = {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}};
  }
  return body.dump();
}

void add_shaped_routes(Router& router, bool post, const std::string& anthropic_path, const std::string& openai_path,
                       ShapedHandler handler) {
  PlatformState& state = router.state();
  const std::string& prefix = state.options().api_prefix;
  // Each call makes two registrations. Each lambda copies shape and the handler pointer but holds
  // state by reference, so the PlatformState must outlive the server.
  for (auto [shape, path] : {std::pair{Shape::kAnthropic, anthropic_path}, std::pair{Shape::kOpenAi, openai_path}}) {
    auto bound = [&state, shape, handler](const httplib::Request& req, httplib::Response& res) {
      handler(state, shape, req, res);
    };
    if (post) {
      // literal_pattern escapes regex characters, so a dot in the prefixed path matches only a
      // dot.
      router.post(literal_pattern(prefix + path), bound);
    } else {
      router.get(literal_pattern(prefix + path), bound);
    }
  }
}

void send_json_error(httplib::Response& res, int status, Shape shape, const std::string& type,
                     const std::string& message) {
  res.status = status;
  res.set_content(api_error_body(shape, type, message), "application/json");
}

void HeaderCheck::expect(const std::string& name, const std::string& value) {
  // The count decides the case: 0 is missing, more than 1 is a duplicate, and otherwise the value
  // must match exactly.
  auto count = req_.get_header_value_count(name);
  if (count == 0) {
    problems_.push_back("missing header \"" + name + "\" (expected \"" + value + "\")");
  } else if (count > 1) {
    problems_.push_back("header \"" + name + "\" sent " + std::to_string(count) + " times");
  } else if (req_.get_header_value(name) != value) {
    problems_.push_back("header \"" + name + "\" is \"" + req_.get_header_value(name) + "\", expected \"" + value +
                        "\"");
  }
}

void HeaderCheck::expect_bearer() {
  auto count = req_.get_header_value_count("Authorization");
  auto value = req_.get_header_value("Authorization");
  if (count == 0) {
    problems_.push_back("missing header \"Authorization\"");
  } else if (count > 1) {
    problems_.push_back("header \"Authorization\" sent " + std::to_string(count) + " times");
  } else if (value != "Bearer" && value.rfind("Bearer ", 0) != 0) {
    problems_.push_back("header \"Authorization\" is not \"Bearer {credential}\"");
  }
}

void HeaderCheck::allow(const std::string& name, const std::string& value) {
  // An absent header passes, while a present one goes through expect, so a duplicate or a
  // different value is still reported.
  if (req_.has_header(name)) expect(name, value);
}

void HeaderCheck::forbid(const std::string& name, const std::string& why) {
  if (req_.has_header(name)) {
    problems_.push_back("unexpected header \"" + name + "\" (" + why + ")");
  }
}

std::string HeaderCheck::message() const {
  // Problems appear in the order the checks ran, joined by "; ".
  std::string out = "fake-platform rejected " + req_.method + " " + req_.path + ": ";
  for (std::size_t i = 0; i < problems_.size(); ++i) {
    if (i) out += "; ";
    out += problems_[i];
  }
  return out;
}

Credentials credentials_of(const httplib::Request& req) {
  std::string bearer = req.get_header_value("Authorization");
  // A bare "Bearer" becomes empty before the "Bearer " prefix is stripped, and any other scheme
  // keeps its whole value; for example, "Basic x" stays "Basic x".
  if (bearer == "Bearer") bearer.clear();
  if (bearer.rfind("Bearer ", 0) == 0) bearer.erase(0, 7);
  // With x-api-key, the stripped bearer becomes the token even when there is no Authorization
  // header; it is then an empty string, not nullopt.
  if (req.has_header("x-api-key")) return {req.get_header_value("x-api-key"), bearer};
  return {bearer, std::nullopt};
}

bool reject_bad_credentials(const Credentials& creds, Shape shape, httplib::Response& res) {
  // The checks run in order: missing key, key starting with "invalid", then token starting with
  // "invalid". An empty token passes.
  if (creds.api_key.empty()) {
    send_json_error(res, 401, shape, "MISSING_API_KEY", "No API key was provided.");
    return true;
  }
  // rfind at position 0 is a prefix test, so "invalid-key" is refused and "my-invalid" passes.
  auto invalid = [](const std::string& s) { return s.rfind("invalid", 0) == 0; };
  if (invalid(creds.api_key)) {
    send_json_error(res, 401, shape, "authentication_error", "Invalid API key.");
    return true;
  }
  if (creds.token && invalid(*creds.token)) {
    send_json_error(res, 401, shape, "authentication_error", "Invalid or expired token.");
    return true;
  }
  return false;
}

}  // namespace qb::fake
