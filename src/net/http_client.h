#pragma once
// Platform-neutral HTTP client used by the network commands. A command makes
// one client per call (through an HttpClientFactory) and drops it when the
// call ends; nothing is shared between calls. The libcurl implementation
// lives in platform/curl; FakeHttpClient (fake_http_client.h) serves tests.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/limits.h"

namespace qb::net {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// Whether two header names are the same, compared without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

// The first value of `name` in `headers`, the name compared without regard to
// ASCII case; nullopt when absent. The view points into `headers`.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// One request. Headers go out in this order, after the client's own Host and
// Accept lines; the body is sent as is (a POST with an empty body sends
// Content-Length: 0). The client adds no Content-Type of its own. A header
// whose value is empty or blanks only is sent with an empty value, never dropped.
struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Bounds measured from the call of send(), redirects included; zero sets
  // none. Past `time_limit` the exchange fails wherever it is; past
  // `head_time_limit` it fails if the final head has not arrived yet.
  std::chrono::milliseconds time_limit{0};
  std::chrono::milliseconds head_time_limit{0};
  // When set, each redirect target must pass it (besides the client's own
  // rules) or the send fails with kRedirect before anything goes to it: for
  // a caller whose rule on addresses holds for every hop.
  std::function<bool(std::string_view url)> redirect_allowed{};
};

// Status line and headers of the final answer (after redirects), in arrival
// order with the server's spelling of each name.
struct ResponseHead {
  int status = 0;
  Headers headers;
  // First value of the header, case-insensitive (see find_header).
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

enum class FailureKind {
  kBuilder,   // the request could not be built (URL, method, header name or value); nothing was sent
  kSend,      // connection, name resolution, TLS, proxy or the exchange failed before the final head arrived
  kRedirect,  // a redirect could not be followed: more than 10, a target that is not http/https, https to http,
              // or one the request's redirect_allowed refuses
  kBody,      // the final head arrived but reading the body failed (cut connection, silent for too long)
};

// The detail of a failure caused by one of the request's time limits.
inline constexpr std::string_view kTimeLimitDetail = "time limit passed";

// A failure of the client, as a value. `url` is the full URL being requested
// when it happened (for a redirect failure, the target that was refused).
// `detail` is the library's own diagnostic for logs and tests; it is not part
// of the description that reaches the user.
struct Failure {
  FailureKind kind = FailureKind::kSend;
  std::string url;
  std::string detail;
};

// The one-line description of a failure, the client's error text:
//   kBuilder  "builder error"
//   kSend     "error sending request for url ({url})"
//   kRedirect "error following redirect for url ({url})"
//   kBody     "error reading response body for url ({url})"
// with each byte of {url} from 0x80 up written as "%XX", so the text is ASCII.
std::string describe(const Failure& failure);

// The builder check every implementation applies before sending: the method
// and each header name must be an HTTP token; a header value may hold no
// control character other than tab, and no DEL (so nothing can inject a
// header line); the URL must be non-empty and hold no space or control
// character. Fails with the kBuilder failure.
Result<Unit, Failure> check_request(const Request& request);

// Called once with the final head, before any body chunk. Return false to stop
// there: the body is not read and send() reports no failure.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called for each body chunk as it arrives. Return false to stop reading; send()
// then reports no failure. An empty handler discards the body.
using ChunkHandler = std::function<bool(std::string_view)>;

// One client. Not thread-safe: use it from one thread at a time (the handlers
// run on the thread that called send()). A handler that throws stops the
// transfer, and send() rethrows the exception once the transfer is torn down.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends `request`, follows up to 10 redirects, then hands the final head to
  // `on_head` and the body to `on_chunk`. Succeeds when the exchange ended
  // normally or a handler stopped it; a failure after `on_head` has run is
  // always kBody, one before it never is.
  virtual Result<Unit, Failure> send(const Request& request, const HeadHandler& on_head,
                                     const ChunkHandler& on_chunk) = 0;
};

// Makes a fresh client; each command call asks for its own.
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;

// How a request sent through a fresh client ended once the final head arrived.
struct Exchange {
  // The failure that cut the body short, if any.
  std::optional<Failure> body_failure;
};

// Makes a client with `make_client` (which may be empty) and sends `request`
// through it, as HttpClient::send. Fails exactly when no final head arrived,
// with the failure to report: a kBuilder failure when no client could be
// made, else the send's own failure, else (a client that ended with neither)
// a kSend failure.
Result<Exchange, Failure> exchange(const HttpClientFactory& make_client, const Request& request,
                                   const HeadHandler& on_head, const ChunkHandler& on_chunk);

// A whole answer. `body_failure` (kind kBody) is set when reading the body
// failed midway; `body` then holds what arrived before. `too_large` is set
// when the body went past the limit given to fetch(): `body` then holds its
// first `max_body_bytes` and the rest was not read.
struct WholeResponse {
  ResponseHead head;
  std::string body;
  std::optional<Failure> body_failure;
  bool too_large = false;
};

// Sends `request` and reads the body into memory, at most `max_body_bytes`
// of it. Fails when no final head arrived.
Result<WholeResponse, Failure> fetch(HttpClient& client, const Request& request,
                                     std::size_t max_body_bytes = kMaxReplyBytes);
// The same through a client made with `make_client`, as exchange().
Result<WholeResponse, Failure> fetch(const HttpClientFactory& make_client, const Request& request,
                                     std::size_t max_body_bytes = kMaxReplyBytes);

// Appends `chunk` to `kept` up to `limit` bytes in all. False when some of
// it did not fit (the caller's cue to stop reading).
bool append_within(std::string& kept, std::string_view chunk, std::size_t limit);

}  // namespace qb::net
