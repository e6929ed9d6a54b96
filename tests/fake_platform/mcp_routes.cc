// The MCP server: JSON-RPC 2.0 over POST /mcp, as the desktop page calls it
// straight from its own origin. Checks each request the way the interface
// must send it (headers, session id, compact bodies with members in order),
// admits only tokens that /oauth/token issued, and answers a "tools/call" by
// the scenario words of its last user message (see README.md).

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "route_helpers.h"
#include "routes.h"
#include "scenario.h"

namespace qb::fake {
namespace {

using Json = nlohmann::ordered_json;

// The origin of the desktop program's page, the one origin admitted across
// origins.
constexpr const char* kPageOrigin = "qb-app://localhost";
constexpr const char* kAllowedHeaders = "Content-Type, Accept, Authorization, Mcp-Session-Id";
constexpr const char* kProtocolVersion = "2025-03-26";
// Longer than any client bound, short enough not to hold a worker for good.
constexpr int kHangMs = 150000;

// The tools offered when no test chose a list: one per provider.
const std::vector<std::string>& default_tools() {
  static const std::vector<std::string> tools = {"anthropic_messages", "openai_chat_completions", "mistral_message"};
  return tools;
}

std::string member_list(const Json& object) {
  std::string out;
  for (auto it = object.begin(); it != object.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
  return out;
}

// Object with exactly these members in this order.
void expect_members(const Json& value, const std::string& what, const std::string& expected, HeaderCheck& check) {
  if (!value.is_object()) {
    check.add(what + " is not an object");
  } else if (member_list(value) != expected) {
    check.add(what + " members are [" + member_list(value) + "], expected exactly [" + expected + "] in this order");
  }
}

// What the body of each method must hold beyond jsonrpc, id, method.
void check_params(const std::string& method, const Json& body, HeaderCheck& check) {
  if (method == "initialize") {
    const Json expected = {{"protocolVersion", kProtocolVersion},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "QuillBrook Desktop"}, {"version", "0.3.0"}}}};
    if (body["params"] != expected) check.add("initialize params are not " + expected.dump());
    return;
  }
  if (method != "tools/call") return;
  const Json& params = body["params"];
  expect_members(params, "params", "name,arguments", check);
  if (!params.is_object() || !params.contains("arguments")) return;
  const Json& args = params["arguments"];
  expect_members(args, "arguments", "model,messages,max_tokens", check);
  if (!args.is_object()) return;
  if (!args["model"].is_string()) check.add("\"model\" is not a string");
  if (!args["max_tokens"].is_number_unsigned()) check.add("\"max_tokens\" is not an unsigned integer");
  if (!args["messages"].is_array()) {
    check.add("\"messages\" is not an array");
    return;
  }
  for (std::size_t i = 0; i < args["messages"].size(); ++i) {
    const Json& m = args["messages"][i];
    if (!m.is_object() || member_list(m) != "role,content" || !m["role"].is_string() || !m["content"].is_string())
      check.add("messages[" + std::to_string(i) + "] is not {\"role\":text,\"content\":text}");
  }
}

// The JSON-RPC message of a request; its problems go into the check.
Json read_rpc_body(const std::string& text, HeaderCheck& check) {
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    check.add("body is not a JSON object");
    return Json::object();
  }
  if (body.dump() != text) check.add("body is not compact JSON");
  const std::string method = body.value("method", "");
  static const std::map<std::string, std::string> kMembers = {
      {"initialize", "jsonrpc,id,method,params"},
      {"notifications/initialized", "jsonrpc,method"},
      {"notifications/cancelled", "jsonrpc,method,params"},  // a call the client gave up
      {"tools/list", "jsonrpc,id,method"},
      {"tools/call", "jsonrpc,id,method,params"},
  };
  auto expected = kMembers.find(method);
  if (expected == kMembers.end()) {
    check.add("unknown method \"" + method + "\"");
    return body;
  }
  expect_members(body, "body", expected->second, check);
  if (body["jsonrpc"] != "2.0") check.add("\"jsonrpc\" is not \"2.0\"");
  if (body.contains("id") && !body["id"].is_number_unsigned()) check.add("\"id\" is not a positive integer");
  check_params(method, body, check);
  return body;
}

// The page may read the answer (and its session header) only when the
// answer says so for the page's origin.
void allow_page_origin(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Origin") != kPageOrigin) return;
  res.set_header("Access-Control-Allow-Origin", kPageOrigin);
  res.set_header("Access-Control-Expose-Headers", "Mcp-Session-Id");
  res.set_header("Vary", "Origin");
}

void handle_preflight(const httplib::Request& req, httplib::Response& res) {
  HeaderCheck check(req);
  check.expect("Origin", kPageOrigin);
  check.expect("Access-Control-Request-Method", "POST");
  if (!check.ok()) {
    res.status = 403;
    res.set_content(check.message(), "text/plain");
    return;
  }
  allow_page_origin(req, res);
  res.set_header("Access-Control-Allow-Methods", "POST");
  res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
  res.set_header("Access-Control-Max-Age", "600");
  res.status = 204;
}

Json text_item(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

class McpExchange {
 public:
  McpExchange(PlatformState& state, const httplib::Request& req, httplib::Response& res)
      : state_(state), req_(req), res_(res) {}

  void run();

 private:
  void answer(int status, const Json& body);
  void result(const Json& result) { answer(200, {{"jsonrpc", "2.0"}, {"id", id_}, {"result", result}}); }
  void error(int status, int code, const std::string& message) {
    answer(status, {{"jsonrpc", "2.0"}, {"id", id_}, {"error", {{"code", code}, {"message", message}}}});
  }
  // Whether the request's session id is one this token opened; answers if not.
  bool session_ok(const std::string& token);
  void initialize(const std::string& token);
  void tools_list();
  void tools_call(const std::string& token, const Json& params);
  bool hang_requested(const std::string& method);

  PlatformState& state_;
  const httplib::Request& req_;
  httplib::Response& res_;
  Json id_ = nullptr;
  bool event_stream_ = false;
};

void McpExchange::answer(int status, const Json& body) {
  res_.status = status;
  if (event_stream_) {
    res_.set_content("event: message\ndata: " + body.dump() + "\n\n", "text/event-stream");
  } else {
    res_.set_content(body.dump(), "application/json");
  }
}

bool McpExchange::hang_requested(const std::string& method) {
  std::lock_guard lock(state_.mutex);
  if (state_.mcp.hang_next != method) return false;
  state_.mcp.hang_next.clear();
  return true;
}

void McpExchange::run() {
  allow_page_origin(req_, res_);
  HeaderCheck check(req_);
  check.expect("Content-Type", "application/json");
  check.expect("Accept", "application/json, text/event-stream");
  check.expect_bearer();
  Json body = read_rpc_body(req_.body, check);
  const std::string method = body.value("method", "");
  if (body.contains("id")) id_ = body["id"];
  {
    std::lock_guard lock(state_.mutex);
    event_stream_ = state_.mcp.event_stream;
  }
  if (method == "initialize") {
    check.forbid("Mcp-Session-Id", "a session is opened by \"initialize\"");
  } else if (req_.get_header_value_count("Mcp-Session-Id") != 1 || req_.get_header_value("Mcp-Session-Id").empty()) {
    check.add("\"Mcp-Session-Id\" missing after \"initialize\"");
  }
  if (!check.ok()) return error(400, -32600, check.message());

  if (hang_requested(method) && !state_.pause(kHangMs)) return;
  const std::string token = credentials_of(req_).api_key;
  bool issued;
  {
    std::lock_guard lock(state_.mutex);
    issued = state_.access_tokens.count(token) != 0;
  }
  if (!issued) {
    res_.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return error(401, -32001, "Invalid or expired token");
  }
  if (method == "initialize") return initialize(token);
  if (!session_ok(token)) return;
  // Notifications are accepted; a cancelled call runs on here, as it would
  // on a platform that has already handed it to the model.
  if (method == "notifications/initialized" || method == "notifications/cancelled") {
    res_.status = 202;
    return;
  }
  if (method == "tools/list") return tools_list();
  tools_call(token, body["params"]);
}

bool McpExchange::session_ok(const std::string& token) {
  const std::string session = req_.get_header_value("Mcp-Session-Id");
  std::lock_guard lock(state_.mutex);
  // Without a session header from "initialize" the client names the session
  // itself; the first id it sends is the session's from then on.
  if (state_.mcp_unnamed.erase(token) != 0 && state_.mcp_sessions.count(session) == 0)
    state_.mcp_sessions[session] = token;
  auto found = state_.mcp_sessions.find(session);
  if (found != state_.mcp_sessions.end() && found->second == token) return true;
  error(404, -32001, "fake-platform: no session \"" + session + "\" for this token");
  return false;
}

void McpExchange::initialize(const std::string& token) {
  {
    std::lock_guard lock(state_.mutex);
    if (state_.mcp.session_header) {
      std::string session = "mcp-fake-session-" + std::to_string(++state_.mcp_session_counter);
      state_.mcp_sessions[session] = token;
      res_.set_header("Mcp-Session-Id", session);
    } else {
      state_.mcp_unnamed.insert(token);
    }
  }
  result({{"protocolVersion", kProtocolVersion},
          {"capabilities", {{"tools", Json::object()}}},
          {"serverInfo", {{"name", "quillbrook-fake-mcp"}, {"version", "1.0.0"}}}});
}

void McpExchange::tools_list() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(state_.mutex);
    names = state_.mcp.tools.value_or(default_tools());
  }
  Json tools = Json::array();
  for (const auto& name : names) {
    tools.push_back({{"name", name},
                     {"description", "Sends a conversation through the QuillBrook compliance platform"},
                     {"inputSchema", {{"type", "object"}, {"required", {"model", "messages"}}}}});
  }
  result({{"tools", tools}});
}

void McpExchange::tools_call(const std::string& token, const Json& params) {
  const std::string tool = params.value("name", "");
  const Json& args = params["arguments"];
  const std::string model = args.value("model", "");
  std::string last_user_text;
  for (const auto& m : args["messages"])
    if (m["role"] == "user") last_user_text = m["content"].get<std::string>();
  const Scenario sc = parse_scenario(last_user_text);
  if (sc.has("sse")) event_stream_ = true;

  bool listed;
  {
    std::lock_guard lock(state_.mutex);
    const auto& names = state_.mcp.tools.value_or(default_tools());
    listed = std::find(names.begin(), names.end(), tool) != names.end();
  }
  if (!listed) return error(200, -32602, "fake-platform: unknown tool \"" + tool + "\"");

  if (sc.has("hang") && !state_.pause(kHangMs)) return;
  if (sc.has("expired")) {
    // The platform no longer accepts the token: later requests with it get 401 too.
    std::lock_guard lock(state_.mutex);
    state_.access_tokens.erase(token);
    res_.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    res_.status = 401;
    res_.set_content(R"({"error":"invalid_token","error_description":"The access token expired"})", "application/json");
    return;
  }
  if (sc.has("5xx") || sc.has("status")) {
    const int status = sc.has("status") ? sc.number("status", 500) : 500;
    res_.status = status;
    res_.set_content(R"({"error":"fake_status"})", "application/json");
    return;
  }
  if (sc.has("nonjson")) {
    res_.status = 200;
    res_.set_content("<html><body>Bad gateway</body></html>", "text/html");
    return;
  }
  if (sc.has("rpc-error")) return error(200, -32603, "Upstream provider unavailable");
  // The MCP road has no warning header: a warning is the result's first text
  // item, ending in a line feed so that it stands apart once the client joins
  // the items.
  Json content = Json::array();
  if (sc.has("warn")) content.push_back(text_item(std::string(kWarningText) + "\n"));
  if (sc.has("blocked")) {
    content.push_back(text_item("Request blocked by QuillBrook policy: the message contains a credit card number."));
    content.push_back(text_item("Rule: pci-card-number"));
    return result({{"isError", true}, {"content", content}});
  }
  if (auto text = compliance_reply(sc, model)) {
    content.push_back(text_item(*text));
  } else {
    std::string prompt = sc.prompt.empty() ? std::string("(an empty message)") : "“" + sc.prompt + "”";
    // Several text items with a non-text item between them; the client joins the texts.
    content.push_back(text_item("Hello! This is the QuillBrook test platform answering as " + model +
                                " through the MCP tool " + tool + "."));
    content.push_back({{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}});
    content.push_back(text_item("You wrote: " + prompt + ". Nothing was blocked or redacted."));
  }
  result({{"content", content}, {"isError", false}});
}

}  // namespace

void add_mcp_routes(Router& router) {
  PlatformState& state = router.state();
  router.options("/mcp", handle_preflight);
  router.post("/mcp",
              [&state](const httplib::Request& req, httplib::Response& res) { McpExchange(state, req, res).run(); });
}

}  // namespace qb::fake
