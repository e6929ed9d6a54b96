#pragma once
// Small pieces shared by the route families: provider-shaped error bodies,
// header checks that fail loudly, and credential extraction.

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "router.h"

namespace qb::fake {

// Which provider's wire shape a route speaks.
enum class Shape { kAnthropic, kOpenAi };

// Provider-shaped error body: Anthropic {"type":"error","error":{"type","message"}},
// OpenAI {"error":{"message","type","param":null,"code":null}}.
std::string api_error_body(Shape shape, const std::string& type, const std::string& message);

// Registers one handler on a route pair of the proxy: prefix + anthropic_path
// and prefix + openai_path, as POST (post true) or GET.
using ShapedHandler = void (*)(PlatformState&, Shape, const httplib::Request&, httplib::Response&);
void add_shaped_routes(Router& router, bool post, const std::string& anthropic_path, const std::string& openai_path,
                       ShapedHandler handler);

// Sets status and an application/json api_error_body.
void send_json_error(httplib::Response& res, int status, Shape shape, const std::string& type,
                     const std::string& message);

// Collects what is wrong with a request's headers. Names match without regard
// to case; a header given twice counts as a problem where one is expected.
class HeaderCheck {
 public:
  explicit HeaderCheck(const httplib::Request& req) : req_(req) {}

  // The header must occur exactly once with exactly this value.
  void expect(const std::string& name, const std::string& value);
  // "Authorization" must occur once as "Bearer " plus a credential, possibly
  // empty (trailing blanks do not survive header parsing, so "Bearer" alone
  // stands for an empty credential).
  void expect_bearer();
  // If present, it must occur once with exactly this value.
  void allow(const std::string& name, const std::string& value);
  // The header must not occur.
  void forbid(const std::string& name, const std::string& why);
  // A free-form problem (body checks).
  void add(std::string problem) { problems_.push_back(std::move(problem)); }

  bool ok() const { return problems_.empty(); }
  // "fake-platform rejected GET /x: problem; problem"
  std::string message() const;

 private:
  const httplib::Request& req_;
  std::vector<std::string> problems_;
};

// The credentials of a proxy request: with "x-api-key" the bearer value is a
// token and the key comes from x-api-key; without, the bearer value is the key.
struct Credentials {
  std::string api_key;
  std::optional<std::string> token;
};
Credentials credentials_of(const httplib::Request& req);

// Rejects with 401 when a credential is empty or starts with "invalid"
// (the fake's rule for a key the platform does not accept). Returns true if
// it answered.
bool reject_bad_credentials(const Credentials& creds, Shape shape, httplib::Response& res);

}  // namespace qb::fake
