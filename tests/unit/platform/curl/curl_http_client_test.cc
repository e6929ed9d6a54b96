// The libcurl client against servers on 127.0.0.1: what goes out on the wire,
// how answers come back, redirects, proxies, refusals, cut and silent streams, TLS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/http_client.h"
#include "platform/curl/curl_http_client.h"
#include "tests/unit/platform/curl/raw_server.h"

namespace qb::platform::curl {
namespace {

using namespace std::chrono_literals;
using net::FailureKind;
using net::Request;
using net::ResponseHead;
using test::RawConnection;
using test::RawServer;

// Loopback tests must not depend on the proxy variables of the machine.
CurlClientOptions direct() {
  CurlClientOptions options;
  // The explicit, empty ProxySettings is what turns proxying off here. The proxy test calls
  // make_curl_http_client() without options to pick up the environment instead.
  options.proxy = ProxySettings{};
  return options;
}

// Runs an httplib server on 127.0.0.1 for the life of the object.
class Running {
 public:
  // Binding first yields the port before listening starts. The constructor then waits until the
  // server reports it is running, so no test connects before the listen loop is up.
  explicit Running(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind return so the thread can be joined. The server is only
  // referenced and must outlive this object.
  ~Running() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1", std::string_view scheme = "http") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

// Header lines of a raw request, in order, without the request line.
std::vector<net::Header> header_lines(const std::string& raw) {
  // It starts after the first CRLF to skip the request line and stops at the blank line that ends
  // the head. Each line is split at its first colon, and one leading space is dropped from the
  // value. So "X-A: two  words" gives name "X-A" and value "two  words", and "x-empty:" gives "".
  std::vector<net::Header> lines;
  const auto end = raw.find("\r\n\r\n");
  size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const auto eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    lines.push_back({line.substr(0, colon), value});
    at = eol + 2;
  }
  return lines;
}

Result<Unit, net::Failure> send_discarding(net::HttpClient& client, const Request& request) {
  // The head handler always goes on and the chunk handler is empty. The tests using this look only
  // at what the server received.
  return client.send(request, [](const ResponseHead&) { return true; }, {});
}

// The caller's headers must reach the wire exactly: duplicates, letter case, inner spaces and
// tabs, empty values and order all survive. The client may add only Host, Accept and
// Content-Length among them.
TEST(CurlHttpClient, SendsMethodHeadersAndBodyAsGivenAndInOrder) {
  RawServer server(
      [](const std::string&, RawConnection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  const net::Headers headers{
      {"Content-Type", "application/json"}, {"x-b", "1"}, {"X-A", "two  words\tand tab"}, {"x-b", "3"}, {"x-empty", ""},
      {"Authorization", "Bearer "}};
  // The body ends in a newline and carries bytes above 0x7F. The query already holds a percent
  // escape, which must go out unchanged.
  const std::string body = "{\"max_tokens\":1,\"x\":\"\xC3\xA9\"}\n";
  auto client = make_curl_http_client(direct());
  ASSERT_TRUE(send_discarding(*client, Request{"POST", server.url("/v1/chat?x=1&y=%20"), headers, body}));
  ASSERT_TRUE(send_discarding(*client, Request{"HEAD", server.url("/api/health"), {}, {}}));
  ASSERT_TRUE(send_discarding(*client, Request{"GET", server.url("/models"), {{"x-api-key", "k"}}, {}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string& post = requests[0];
  EXPECT_TRUE(post.starts_with("POST /v1/chat?x=1&y=%20 HTTP/1.1\r\n")) << post;
  EXPECT_TRUE(post.ends_with("\r\n\r\n" + body)) << post;
  // The client's own lines (Host, Accept, Content-Length) aside, the headers are exactly ours, in order.
  std::vector<net::Header> ours;
  for (auto& line : header_lines(post)) {
    if (line.name == "Host" || line.name == "Accept") continue;
    if (line.name == "Content-Length") {
      // Content-Length must equal the body's size in bytes.
      EXPECT_EQ(line.value, std::to_string(body.size()));
      continue;
    }
    ours.push_back(line);
  }
  EXPECT_EQ(ours, headers);

  EXPECT_TRUE(requests[1].starts_with("HEAD /api/health HTTP/1.1\r\n")) << requests[1];
  EXPECT_TRUE(requests[2].starts_with("GET /models HTTP/1.1\r\n")) << requests[2];
  // Without a body the client adds neither Content-Type nor Content-Length, and the request ends
  // right at the blank line.
  for (const auto& request : {requests[1], requests[2]}) {
    EXPECT_FALSE(net::find_header(header_lines(request), "Content-Type")) << request;
    EXPECT_FALSE(net::find_header(header_lines(request), "Content-Length")) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n")) << request;
  }
}

// The server withholds the second chunk until the chunk handler has seen the first. A client that
// buffered the body before handing it on would leave the server waiting out its five-second
// deadline. The head handler must also run before any chunk.
TEST(CurlHttpClient, HeadComesFirstThenChunksAsTheyArrive) {
  std::atomic<bool> first_chunk_seen{false};
  std::atomic<bool> server_waited_in_vain{false};
  RawServer server([&](const std::string&, RawConnection& c) {
    // The head carries two names that differ only by case and one header with an empty value.
    // Lookup must return the first of the pair and keep the empty one as present.
    c.write(
        "HTTP/1.1 200 OK\r\nX-Request-Id: first\r\nx-request-id: second\r\nx-quillbrook-warning:\r\n"
        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    // The rest is only sent once the client has handed on the first chunk.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!first_chunk_seen && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // If the deadline passes, the server still finishes the body, so the send completes and the
    // flag reports the holdup instead of the test hanging.
    server_waited_in_vain = !first_chunk_seen;
    c.write("6\r\n world\r\n0\r\n\r\n");
  });
  std::vector<std::string> events;
  std::optional<ResponseHead> head;
  auto sent = make_curl_http_client(direct())->send(
      Request{"GET", server.url("/stream"), {}, {}},
      [&](const ResponseHead& h) {
        head = h;
        events.push_back("head");
        return true;
      },
      [&](std::string_view chunk) {
        events.emplace_back(chunk);
        first_chunk_seen = true;
        return true;
      });
  EXPECT_TRUE(sent.ok());
  EXPECT_FALSE(server_waited_in_vain) << "the first chunk was held back until the body ended";
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events, (std::vector<std::string>{"head", "hello", " world"}));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("x-request-id"), "first");
  EXPECT_EQ(head->header("X-QUILLBROOK-WARNING"), "");
}

// The server never ends the body. Returning false from either handler must end the transfer at
// once and still count as success. The three-second bound shows the client did not wait out the
// server's ten-second hold.
TEST(CurlHttpClient, HandlersCanStopWithoutFailure) {
  // The server sends a head and one chunk, then holds the connection open.
  RawServer server([](const std::string&, RawConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    c.wait_for_peer_close(10s);
  });
  // With stop_at_head true, the head handler returns false and no chunk is delivered. With false,
  // the head goes through and the first chunk's handler stops the transfer, so exactly one chunk
  // is counted.
  for (const bool stop_at_head : {true, false}) {
    int chunks = 0;
    const auto start = std::chrono::steady_clock::now();
    auto sent = make_curl_http_client(direct())->send(
        Request{"GET", server.url("/"), {}, {}}, [&](const ResponseHead&) { return !stop_at_head; },
        [&](std::string_view) {
          ++chunks;
          return false;
        });
    EXPECT_TRUE(sent.ok()) << stop_at_head;
    EXPECT_EQ(chunks, stop_at_head ? 0 : 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

// /r/n redirects to /r/(n-1), with 302 for even n and 301 for odd n, until /r/0 answers. From
// /r/10 that makes ten redirects and eleven requests. From /r/11 the eleventh redirect points at
// /r/0, which is refused unrequested, and the failure names that target.
TEST(CurlHttpClient, FollowsTenRedirectsAndRefusesTheEleventh) {
  httplib::Server server;
  std::atomic<int> served{0};
  server.Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++served;
    const int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("done", "text/plain");
    res.set_redirect("/r/" + std::to_string(n - 1), n % 2 == 0 ? 302 : 301);
  });
  Running running(server);

  auto ok = net::fetch(*make_curl_http_client(direct()), Request{"GET", running.url("/r/10"), {}, {}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().head.status, 200);
  EXPECT_EQ(ok.value().body, "done");
  EXPECT_EQ(served, 11);

  // The count is reset so it covers only the second chain.
  served = 0;
  auto refused = net::fetch(*make_curl_http_client(direct()), Request{"GET", running.url("/r/11"), {}, {}});
  ASSERT_TRUE(!refused.ok());
  const auto& failure = refused.error();
  EXPECT_EQ(failure.kind, FailureKind::kRedirect);
  EXPECT_EQ(net::describe(failure), "error following redirect for url (" + running.url("/r/0") + ")");
  EXPECT_EQ(served, 11) << "the eleventh target is not requested";
}

TEST(CurlHttpClient, RedirectsRewriteMethodAndKeepCredentialsToTheirOrigin) {
  httplib::Server server;
  std::vector<std::string> seen;  // method, body and the credential headers of each final request
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.method + " " + req.body + " auth=" + req.get_header_value("Authorization") +
                   " key=" + req.get_header_value("x-api-key") + " other=" + req.get_header_value("x-other"));
    res.set_content("ok", "text/plain");
  };
  server.Get("/final", record);
  server.Post("/final", record);
  server.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 303); });
  server.Post("/temporary", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 307); });
  Running running(server);
  // This handler is registered only once Running exists, because its absolute target must name the
  // bound port.
  server.Post("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(running.url("/final", "localhost"), 307);
  });

  const net::Headers headers{{"Authorization", "Bearer t"}, {"x-api-key", "k"}, {"x-other", "o"}};
  for (const char* path : {"/see-other", "/temporary", "/elsewhere"}) {
    auto result = net::fetch(*make_curl_http_client(direct()), Request{"POST", running.url(path), headers, "body"});
    ASSERT_TRUE(result.ok()) << path;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"GET  auth=Bearer t key=k other=o", "POST body auth=Bearer t key=k other=o",
                                            "POST body auth= key= other=o"}));
}

// Eight threads each make their own client through the factory and fetch at the same time. Each
// body must equal its thread's index, so no answer lands on another request. A failed fetch leaves
// its slot empty, which the final checks catch.
TEST(CurlHttpClient, ClientsMadeAndUsedOnManyThreadsAtOnce) {
  httplib::Server server;
  server.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  Running running(server);
  std::vector<std::string> bodies(8);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < bodies.size(); ++i) {
    workers.emplace_back([&, i] {
      auto result = net::fetch(*curl_http_client_factory(direct())(),
                               Request{"GET", running.url("/n/" + std::to_string(i)), {}, {}});
      if (result.ok()) bodies[i] = result.value().body;
    });
  }
  for (auto& worker : workers) worker.join();
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

// All eight names are cleared around each case, so neither the machine's settings nor an earlier
// case leak into the next.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Without options, make_curl_http_client reads the proxy variables when it is called. They are
// cleared again before the request is sent, so any proxying shows the settings were taken at
// construction.
TEST(CurlHttpClient, TakesTheProxyFromTheEnvironmentInEitherCase) {
  httplib::Server target;
  target.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  Running running_target(target);

  // A forward proxy for plain HTTP: takes the absolute-form target and fetches it.
  httplib::Server proxy;
  std::atomic<int> proxied{0};
  // A forward proxy receives the absolute-form URL as the path. This one checks that the URL names
  // the target server, strips that prefix, fetches the rest itself and marks the reply. The marked
  // body together with proxied == 1 proves the route.
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ++proxied;
    const std::string prefix = "http://127.0.0.1:" + std::to_string(running_target.port());
    if (!req.path.starts_with(prefix)) return res.set_content("unexpected target " + req.path, "text/plain");
    httplib::Client upstream("127.0.0.1", running_target.port());
    auto answer = upstream.Get(req.path.substr(prefix.size()));
    res.set_content("via proxy: " + (answer ? answer->body : std::string("?")), "text/plain");
  });
  Running running_proxy(proxy);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(running_proxy.port());

  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    bool via_proxy;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", proxy_url}}, true},
      {{{"http_proxy", proxy_url}}, true},
      {{{"ALL_PROXY", proxy_url}}, true},
      {{{"HTTPS_PROXY", proxy_url}}, false},  // an https proxy does not serve http URLs
      {{{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"HTTP_PROXY", proxy_url}, {"no_proxy", "example.com,127.0.0.1"}}, false},
      {{{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "example.com"}}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
    // Only the options-less form reads the environment, unlike direct() elsewhere.
    auto client = make_curl_http_client();  // reads the environment now
    for (const char* name : kProxyVariables) unsetenv(name);

    proxied = 0;
    auto result = net::fetch(*client, Request{"GET", running_target.url("/hello"), {}, {}});
    const std::string label = c.env.empty() ? "no variables" : c.env.back().first;
    ASSERT_TRUE(result.ok()) << label;
    EXPECT_EQ(result.value().body, c.via_proxy ? "via proxy: hello" : "hello") << label;
    EXPECT_EQ(proxied, c.via_proxy ? 1 : 0) << label;
  }
}

// Status lines that libcurl accepts in a form of their own are read with the
// status libcurl itself took from them: an error stays an error, an interim
// answer stays interim, a redirect is followed.
TEST(CurlHttpClient, ReadsOddStatusLinesAsLibcurlDoes) {
  // The server answers by path, and the odd status lines put two spaces after the version. Every
  // other path, including the /final that /moved points at, gets a plain 200 "done".
  RawServer server([](const std::string& request, RawConnection& c) {
    auto is = [&](std::string_view path) { return request.starts_with("GET " + std::string(path) + " "); };
    if (is("/two-blanks")) {
      c.write("HTTP/1.1  500 Internal Server Error\r\nContent-Length: 4\r\n\r\nfail");
    } else if (is("/continue")) {
      // The interim 100 must be skipped: the head handed on is the 201 that follows it, with its
      // own header.
      c.write("HTTP/1.1  100 Continue\r\n\r\nHTTP/1.1  201 Created\r\nx-final: 1\r\nContent-Length: 2\r\n\r\nok");
    } else if (is("/moved")) {
      c.write("HTTP/1.1  302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
    } else {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    }
  });
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  for (const Case& c : {Case{"/two-blanks", 500, "fail"}, Case{"/continue", 201, "ok"}, Case{"/moved", 200, "done"}}) {
    auto result = net::fetch(*make_curl_http_client(direct()), Request{"GET", server.url(c.path), {}, {}});
    ASSERT_TRUE(result.ok()) << c.path;
    const auto& response = result.value();
    EXPECT_EQ(response.head.status, c.status) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    // Only the 201 answer carries x-final, so finding it proves the head came from the final
    // answer and not the 100.
    if (c.status == 201) {
      EXPECT_EQ(response.head.header("x-final"), "1");
    }
  }
}

// A value made only of spaces and tabs still goes out as a present, empty header rather than being
// dropped, and the header after it is unaffected.
TEST(CurlHttpClient, SendsABlankHeaderValueAsAnEmptyOne) {
  RawServer server(
      [](const std::string&, RawConnection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  ASSERT_TRUE(send_discarding(*make_curl_http_client(direct()),
                              Request{"GET", server.url("/"), {{"x-api-key", "  \t "}, {"x-next", "1"}}, {}}));
  const auto lines = header_lines(server.requests().at(0));
  EXPECT_EQ(net::find_header(lines, "x-api-key"), "");
  EXPECT_EQ(net::find_header(lines, "x-next"), "1");
}

TEST(CurlHttpClient, RefusesAnInjectedHeaderBeforeConnecting) {
  RawServer server(
      [](const std::string&, RawConnection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  auto client = make_curl_http_client(direct());
  // The three requests are a CR LF in a header value, a DEL in a header value, and an ftp URL.
  // Each must come back as kBuilder from the client itself.
  for (const Request& request : {
           Request{"POST", server.url("/chat"), {{"x-api-key", "qb_live_1\r\nX-Injected: 1"}}, "{}"},
           Request{"GET", server.url("/models"), {{"Authorization", "Bearer \x7F"}}, {}},
           Request{"GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", {}, {}},
       }) {
    bool head_seen = false;
    auto failure = client->send(request, [&](const ResponseHead&) { return head_seen = true; }, {});
    ASSERT_FALSE(failure.ok()) << request.url;
    EXPECT_EQ(failure.error().kind, FailureKind::kBuilder);
    EXPECT_EQ(net::describe(failure.error()), "builder error");
    EXPECT_FALSE(head_seen);
  }
  // A connection count of zero shows that no refused request opened a socket.
  EXPECT_EQ(server.connections(), 0);
}

TEST(CurlHttpClient, ConnectionRefusedIsASendFailureNamingTheUrl) {
  // The server is destroyed when its scope ends, leaving a port with nothing listening. Connecting
  // there fails before any head, so the failure is kSend and names the URL.
  int port = 0;
  {
    RawServer closed([](const std::string&, RawConnection&) {});
    port = closed.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  bool head_seen = false;
  auto failure = make_curl_http_client(direct())->send(Request{"HEAD", url, {}, {}},
                                                       [&](const ResponseHead&) { return head_seen = true; }, {});
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().kind, FailureKind::kSend);
  EXPECT_EQ(net::describe(failure.error()), "error sending request for url (" + url + ")");
  EXPECT_FALSE(head_seen);
}

TEST(CurlHttpClient, ConnectionCutMidBodyIsABodyFailure) {
  // The first answer promises 100 bytes of Content-Length and sends 7. The second sends a full
  // 7-byte chunk, then announces a 0x20-byte chunk and sends only 3. Both deliver the head and the
  // first seven bytes, then fail as kBody naming the URL.
  for (const std::string& answer : {
           std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"),
           std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n20\r\ncut"),
       }) {
    RawServer server([&](const std::string&, RawConnection& c) { c.write(answer); });
    std::string body;
    bool head_seen = false;
    auto failure = make_curl_http_client(direct())->send(
        Request{"GET", server.url("/stream"), {}, {}}, [&](const ResponseHead&) { return head_seen = true; },
        [&](std::string_view chunk) {
          body += chunk;
          return true;
        });
    ASSERT_FALSE(failure.ok()) << answer;
    EXPECT_EQ(failure.error().kind, FailureKind::kBody) << answer;
    EXPECT_EQ(net::describe(failure.error()), "error reading response body for url (" + server.url("/stream") + ")");
    EXPECT_TRUE(head_seen);
    // Only the prefix is checked, since some of the cut chunk's bytes may also be handed on.
    EXPECT_TRUE(body.starts_with("partial")) << body;
  }
}

// The server stays silent for ten seconds while stall_timeout is one second, so the send must fail
// within the 0.9 to 5 second window. Silence after a head and a chunk is kBody, and silence before
// any head is kSend.
TEST(CurlHttpClient, SilenceLongerThanTheStallLimitFails) {
  struct Case {
    const char* what;
    std::string before_silence;
    FailureKind kind;
  };
  for (const Case& c : {
           Case{"silent after the first chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n",
                FailureKind::kBody},
           Case{"silent before the head", "", FailureKind::kSend},
       }) {
    RawServer server([&](const std::string&, RawConnection& conn) {
      conn.write(c.before_silence);
      conn.wait_for_peer_close(10s);
    });
    auto options = direct();
    options.stall_timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    auto failure = make_curl_http_client(options)->send(Request{"GET", server.url("/"), {}, {}},
                                                        [](const ResponseHead&) { return true; }, {});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(failure.ok()) << c.what;
    EXPECT_EQ(failure.error().kind, c.kind) << c.what;
    EXPECT_GE(elapsed, 900ms) << c.what;
    EXPECT_LT(elapsed, 5s) << c.what;
  }
}

// A self-signed certificate for 127.0.0.1, made afresh for the test.
struct SelfSigned {
  // The certificate and the key are owned here and freed by the destructor.
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string pem;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // Version value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("loopback test"), -1,
                               -1, 0);
    // Issuer equals subject, so the certificate is self-issued and signed with its own key.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate acts as both issuer and subject when the extensions are created.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_basic_constraints, "critical,CA:TRUE"}, std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The BIO hands back a pointer into its own buffer together with the length, so the text is
    // copied into pem before BIO_free releases it.
    const long size = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(size));
    BIO_free(bio);
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// The built-in bundle must hold more than 100 certificates, counted by BEGIN markers with each
// search starting one past the last match. The self-signed server is refused even when OpenSSL's
// default file and directory variables point at its certificate. Passed in
// extra_trust_anchors_pem, the same certificate is accepted.
TEST(CurlHttpClient, TrustsOnlyTheBuiltInAuthorities) {
  const std::string_view bundle = built_in_trust_anchors();
  size_t certificates = 0;
  for (size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++certificates;
  }
  EXPECT_GT(certificates, 100u);

  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  server.Get("/api/health",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("up", "text/plain"); });
  Running running(server);
  const std::string url = running.url("/api/health", "127.0.0.1", "https");

  // An authority outside the built-in set is refused, even when OpenSSL's own
  // default locations point at it.
  const auto file = std::filesystem::temp_directory_path() / ("qb-net-test-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(file) << identity.pem;
  setenv("SSL_CERT_FILE", file.c_str(), 1);
  setenv("SSL_CERT_DIR", file.parent_path().c_str(), 1);
  auto refused = net::fetch(*make_curl_http_client(direct()), Request{"GET", url, {}, {}});
  // The variables and the file are removed before any assertion, so a failing check leaves nothing
  // set for later tests.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  std::filesystem::remove(file);
  ASSERT_TRUE(!refused.ok());
  // A failed certificate check surfaces as a send failure, because no head ever arrived.
  EXPECT_EQ(net::describe(refused.error()), "error sending request for url (" + url + ")");

  // Added as an extra anchor, the same server is reached over HTTP/1.1.
  auto options = direct();
  options.extra_trust_anchors_pem = identity.pem;
  auto trusted = net::fetch(*make_curl_http_client(options), Request{"GET", url, {}, {}});
  ASSERT_TRUE(trusted.ok()) << trusted.error().detail;
  EXPECT_EQ(trusted.value().body, "up");
}

// An https answer that redirects with 307 to an http URL must fail as kRedirect naming the
// clear-text target. The plain server must see no request, so the x-api-key header never crosses
// in clear. A redirect that stays on https is still followed.
TEST(CurlHttpClient, RefusesARedirectFromHttpsToHttp) {
  httplib::Server plain;
  std::atomic<int> plain_requests{0};
  plain.Post("/v1/chat", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content("in clear", "text/plain");
  });
  Running plain_running(plain);
  const std::string clear_target = plain_running.url("/v1/chat");

  SelfSigned identity;
  httplib::SSLServer secure(identity.cert, identity.key);
  secure.Post("/v1/chat",
              [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(clear_target, 307); });
  secure.Post("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 307); });
  secure.Post("/final",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  Running secure_running(secure);

  auto options = direct();
  options.extra_trust_anchors_pem = identity.pem;
  const net::Headers headers{{"x-api-key", "qb_live_secret"}};
  auto refused = net::fetch(*make_curl_http_client(options),
                            Request{"POST", secure_running.url("/v1/chat", "127.0.0.1", "https"), headers, "{}"});
  ASSERT_TRUE(!refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::kRedirect);
  EXPECT_EQ(net::describe(refused.error()), "error following redirect for url (" + clear_target + ")");
  EXPECT_EQ(plain_requests, 0);

  // https to https is followed as before.
  auto followed = net::fetch(*make_curl_http_client(options),
                             Request{"POST", secure_running.url("/same", "127.0.0.1", "https"), headers, "{}"});
  ASSERT_TRUE(followed.ok()) << followed.error().detail;
  EXPECT_EQ(followed.value().body, "secure");
}

// A request's own rule on addresses is applied to every hop: the refused
// target gets nothing, and an allowed one is followed.
TEST(CurlHttpClient, ARedirectTheRequestRefusesIsNotFollowed) {
  // redirect_allowed is given each redirect target URL, and here it accepts only URLs on the
  // numeric loopback host. The localhost target is refused with kRedirect naming it, and /final is
  // never hit. /here redirects to a relative path on the same numeric host and is followed.
  httplib::Server server;
  std::atomic<int> finals{0};
  server.Get("/final", [&](const httplib::Request&, httplib::Response& res) {
    ++finals;
    res.set_content("final", "text/plain");
  });
  Running running(server);
  server.Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(running.url("/final", "localhost"), 302);
  });
  server.Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 302); });

  const auto numeric_host_only = [](std::string_view url) { return url.starts_with("http://127.0.0.1:"); };
  Request request{"GET", running.url("/elsewhere"), {}, {}};
  request.redirect_allowed = numeric_host_only;
  auto refused = net::fetch(*make_curl_http_client(direct()), request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::kRedirect);
  EXPECT_EQ(net::describe(refused.error()),
            "error following redirect for url (" + running.url("/final", "localhost") + ")");
  EXPECT_EQ(finals, 0);

  // The same request, with its predicate, is reused with only the URL changed.
  request.url = running.url("/here");
  auto followed = net::fetch(*make_curl_http_client(direct()), request);
  ASSERT_TRUE(followed.ok()) << followed.error().detail;
  EXPECT_EQ(followed.value().body, "final");
}

}  // namespace
}  // namespace qb::platform::curl
