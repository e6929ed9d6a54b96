#pragma once
// The HTTP client on libcurl: HTTP/1.1 only, redirects followed by the client
// (at most 10), proxies from the environment, certificates checked against the
// root authorities compiled into the program (never the system store).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/curl/proxy_settings.h"

namespace qb::platform::curl {

struct CurlClientOptions {
  // Limit on establishing the connection (TCP, proxy and TLS handshakes).
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer that moves no byte for this long fails (whole seconds, at least
  // one): before the head a kSend failure, after it kBody. The request's own
  // time limits (net::Request) bound the exchange as a whole.
  std::chrono::seconds stall_timeout{300};
  // nullopt: read the environment when the client is made.
  std::optional<ProxySettings> proxy;
  // PEM certificates trusted in addition to the built-in authorities. Tests
  // only; the program never sets it.
  std::string extra_trust_anchors_pem;
};

// Makes one client (one connection cache, dropped with the client). Safe to call
// from any thread; the client itself is used from one thread at a time. If
// libcurl cannot make a handle, every send() fails with kBuilder.
std::unique_ptr<net::HttpClient> make_curl_http_client(CurlClientOptions options = {});

// A factory making a fresh client per call with these options (the environment
// is read at each call when options.proxy is unset).
net::HttpClientFactory curl_http_client_factory(CurlClientOptions options = {});

// The built-in root authorities, PEM text (Debian's ca-certificates bundle at build time).
std::string_view built_in_trust_anchors();

}  // namespace qb::platform::curl
