#include "platform/curl/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <utility>

namespace qb::platform::curl {

// Generated at build time from /etc/ssl/certs/ca-certificates.crt.
extern const std::span<const std::uint8_t> kCaBundlePem;

namespace {

using net::Failure;
using net::FailureKind;

constexpr int kMaxRedirects = 10;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void erase_headers(net::Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const net::Header& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return net::same_header_name(header.name, name); });
  });
}

// Scheme, host and port of a URL as libcurl reads it (scheme and host lower-cased,
// the port filled in from the scheme when absent).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
  bool is_http() const { return scheme == "http" || scheme == "https"; }
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
      char* text = nullptr;
      if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return std::nullopt;
      std::string value(text);
      curl_free(text);
      return value;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host && port) {
      for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      origin = Origin{*scheme, *host, *port};
    }
  }
  curl_url_cleanup(handle);
  return origin;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Rewrites the request for the next hop the way browsers do: 303 (and 301/302
// after a POST) turn into a body-less GET; credentials never cross to another origin.
void rewrite_for_redirect(net::Request& request, int status, const Origin& from, const Origin& to) {
  const bool becomes_get =
      (status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST");
  if (becomes_get) {
    request.method = "GET";
    request.body.clear();
    erase_headers(request.headers, {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"});
  }
  if (!(from == to)) erase_headers(request.headers, {"Authorization", "Proxy-Authorization", "Cookie", "x-api-key"});
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

using Clock = std::chrono::steady_clock;

// The request's time limits as moments, fixed when send() starts.
struct Deadlines {
  Clock::time_point whole = Clock::time_point::max();
  Clock::time_point head = Clock::time_point::max();

  static Deadlines of(const net::Request& request) {
    const auto start = Clock::now();
    Deadlines deadlines;
    if (request.time_limit.count() > 0) deadlines.whole = start + request.time_limit;
    if (request.head_time_limit.count() > 0) deadlines.head = start + request.head_time_limit;
    return deadlines;
  }
};

// State of one hop's transfer, shared with the libcurl callbacks.
struct Transfer {
  Transfer(CURL* transfer_handle, const net::HeadHandler& head_handler, const net::ChunkHandler& chunk_handler,
           const Deadlines& limits)
      : handle(transfer_handle), on_head(head_handler), on_chunk(chunk_handler), deadlines(limits) {}
  CURL* handle;
  const net::HeadHandler& on_head;
  const net::ChunkHandler& on_chunk;
  const Deadlines& deadlines;
  bool timed_out = false;  // a time limit passed
  net::ResponseHead head;
  bool head_starts = true;     // the next header line is a status line
  bool head_complete = false;  // the final (non-1xx) head has ended
  bool redirect = false;       // ... and it is a redirect the client follows
  bool delivered = false;      // ... and it went to on_head
  bool stopped = false;        // a handler asked to stop
  std::exception_ptr error;    // a handler threw

  // Runs a handler and gives libcurl its answer: the full count to go on, a
  // short one (which aborts the transfer) when the handler stops or throws.
  template <typename Call>
  size_t hand_over(size_t total, Call&& call) {
    try {
      if (call()) return total;
      stopped = true;
    } catch (...) {
      error = std::current_exception();
    }
    return 0;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  if (transfer.head_complete) return total;  // trailers after a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (transfer.head_starts) {  // a status line: a new head begins (after a 1xx answer, again)
    transfer.head_starts = false;
    transfer.head.headers.clear();
    // The status as libcurl parsed it from this line (it tolerates forms such
    // as two blanks before the code), so our reading never differs from its own.
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = static_cast<int>(status);
    return total;
  }
  if (!line.empty()) {
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.head.headers.empty()) {
      transfer.head.headers.back().value += ' ';  // obsolete line folding
      transfer.head.headers.back().value += trim_blanks(line);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer.head.headers.push_back(
          {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return total;
  }

  // End of a head.
  if (transfer.head.status >= 100 && transfer.head.status < 200) {  // interim; the answer follows
    transfer.head_starts = true;
    return total;
  }
  transfer.head_complete = true;
  if (is_redirect_status(transfer.head.status) && transfer.head.header("Location")) {
    transfer.redirect = true;
    return total;
  }
  transfer.delivered = true;
  if (!transfer.on_head) return total;
  return transfer.hand_over(total, [&] { return transfer.on_head(transfer.head); });
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  if (!transfer.delivered || !transfer.on_chunk) return total;  // a redirect's body, or one nobody reads
  return transfer.hand_over(total, [&] { return transfer.on_chunk(std::string_view(data, total)); });
}

// Called by libcurl about once a second even while nothing moves: ends the
// transfer once a time limit has passed.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (now >= transfer.deadlines.whole || (!transfer.delivered && now >= transfer.deadlines.head)) {
    transfer.timed_out = true;
    return 1;
  }
  return 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

class CurlHttpClient final : public net::HttpClient {
 public:
  explicit CurlHttpClient(CurlClientOptions options)
      : options_(std::move(options)), proxy_(options_.proxy ? *options_.proxy : ProxySettings::from_environment()) {
    global_init_once();
    if (!options_.extra_trust_anchors_pem.empty()) {
      trust_.assign(reinterpret_cast<const char*>(kCaBundlePem.data()), kCaBundlePem.size());
      trust_ += '\n';
      trust_ += options_.extra_trust_anchors_pem;
    }
    handle_ = curl_easy_init();
  }
  ~CurlHttpClient() override {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<Unit, Failure> send(const net::Request& original, const net::HeadHandler& on_head,
                             const net::ChunkHandler& on_chunk) override {
    if (auto checked = net::check_request(original); !checked.ok()) return checked;
    auto origin = origin_of(original.url);
    if (!origin || !origin->is_http()) return Failure{FailureKind::kBuilder, original.url, "not an http or https URL"};
    if (handle_ == nullptr) return Failure{FailureKind::kBuilder, original.url, "no transfer handle"};

    net::Request request = original;
    const Deadlines deadlines = Deadlines::of(original);
    for (int redirects = 0;;) {
      Transfer transfer(handle_, on_head, on_chunk, deadlines);
      const CURLcode code = perform(request, *origin, transfer);
      if (transfer.error) std::rethrow_exception(transfer.error);
      if (transfer.stopped) return Unit{};
      if (code != CURLE_OK) {
        const bool timed_out = transfer.timed_out || code == CURLE_OPERATION_TIMEDOUT;
        return Failure{transfer.delivered ? FailureKind::kBody : FailureKind::kSend, request.url,
                       timed_out ? std::string(net::kTimeLimitDetail) : diagnostic(code)};
      }
      if (!transfer.redirect) {
        if (transfer.delivered) return Unit{};
        return Failure{FailureKind::kSend, request.url, "the answer ended without a head"};
      }

      const char* location = nullptr;
      curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) return Failure{FailureKind::kRedirect, request.url, "unusable Location"};
      std::string target = location;
      if (++redirects > kMaxRedirects) return Failure{FailureKind::kRedirect, target, "too many redirects"};
      auto next = origin_of(target);
      if (!next || !next->is_http()) return Failure{FailureKind::kRedirect, target, "target is not http or https"};
      // What was sent over TLS is never sent again in clear.
      if (origin->scheme == "https" && next->scheme == "http") {
        return Failure{FailureKind::kRedirect, target, "redirect from https to http"};
      }
      if (original.redirect_allowed && !original.redirect_allowed(target)) {
        return Failure{FailureKind::kRedirect, target, "target refused by the request"};
      }
      rewrite_for_redirect(request, transfer.head.status, *origin, *next);
      request.url = std::move(target);
      origin = std::move(next);
    }
  }

 private:
  std::string diagnostic(CURLcode code) const {
    return error_buffer_[0] != '\0' ? std::string(error_buffer_) : std::string(curl_easy_strerror(code));
  }

  // One hop: the handle is reset (keeping its connections) and set up afresh.
  CURLcode perform(const net::Request& request, const Origin& origin, Transfer& transfer) {
    CURL* h = handle_;
    curl_easy_reset(h);
    error_buffer_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so every hop gets its own proxy
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);        // worker threads: no SIGALRM for time-outs

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, options_.stall_timeout.count())));
    // The whole limit to the millisecond; the head limit, which must lapse once
    // the head is in, through the progress callback.
    if (transfer.deadlines.whole != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadlines.whole - Clock::now());
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    }
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    // Built-in authorities only: the blob replaces the CA file, and the CA
    // directory that libcurl was built with is switched off.
    curl_blob trust{const_cast<std::uint8_t*>(kCaBundlePem.data()), kCaBundlePem.size(), CURL_BLOB_NOCOPY};
    if (!trust_.empty()) trust = curl_blob{trust_.data(), trust_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &trust);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &trust);
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));

    // An empty text tells libcurl "no proxy" / "no exceptions" and keeps it off the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_.for_scheme(origin.scheme).c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy_.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const bool has_body =
        !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    HeaderList list;
    bool ok = true;
    for (const net::Header& header : request.headers) {
      // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would
      // remove it, and so would "Name:" followed by blanks only). Blanks around a
      // value are not part of it on the wire, so a value of blanks goes out empty.
      const bool empty = trim_blanks(header.value).empty();
      ok = ok && append(list, empty ? header.name + ";" : header.name + ": " + header.value);
    }
    // Lines that only remove what libcurl would add on its own: a form
    // Content-Type the caller did not ask for, and the 100-continue handshake.
    if (has_body && !net::find_header(request.headers, "Content-Type")) ok = ok && append(list, "Content-Type:");
    if (!net::find_header(request.headers, "Expect")) ok = ok && append(list, "Expect:");
    if (!ok) return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    return curl_easy_perform(h);
  }

  CurlClientOptions options_;
  ProxySettings proxy_;
  std::string trust_;  // built-in bundle plus the extra anchors, when there are any
  CURL* handle_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<net::HttpClient> make_curl_http_client(CurlClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

net::HttpClientFactory curl_http_client_factory(CurlClientOptions options) {
  return [options = std::move(options)]() { return make_curl_http_client(options); };
}

std::string_view built_in_trust_anchors() {
  return std::string_view(reinterpret_cast<const char*>(kCaBundlePem.data()), kCaBundlePem.size());
}

}  // namespace qb::platform::curl
