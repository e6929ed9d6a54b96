#pragma once
// Proxies taken from the environment. libcurl's own lookup skips the upper-case
// HTTP_PROXY, so the client reads the variables itself and hands curl an
// explicit choice for every hop.

#include <string>
#include <string_view>

namespace qb::platform::curl {

// A snapshot of the proxy variables; an empty text means unset. Plain value,
// safe to copy between threads.
struct ProxySettings {
  std::string http;      // http_proxy, else HTTP_PROXY
  std::string https;     // https_proxy, else HTTPS_PROXY
  std::string all;       // all_proxy, else ALL_PROXY: for either scheme without its own
  std::string no_proxy;  // no_proxy, else NO_PROXY: hosts reached directly (curl's list syntax)

  // Reads the eight variables (the lower-case name wins when both are set and
  // non-empty; an empty value counts as unset). Never fails.
  static ProxySettings from_environment();

  // The proxy for a URL of this scheme ("http" or "https"); empty: connect directly.
  const std::string& for_scheme(std::string_view scheme) const;
};

}  // namespace qb::platform::curl
