/*
 * Builds proxy settings from the environment, reading each lower-case variable before its
 * upper-case form, and picks the proxy for a scheme, falling back to the all-schemes proxy when
 * the scheme's own is empty.
 */
#include "platform/curl/proxy_settings.h"

#include <cstdlib>

namespace qb::platform::curl {
namespace {

// A variable set to an empty value counts as unset, so the upper-case name is tried next; neither
// set gives an empty string.
std::string read_pair(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return ProxySettings{read_pair("http_proxy", "HTTP_PROXY"), read_pair("https_proxy", "HTTPS_PROXY"),
                       read_pair("all_proxy", "ALL_PROXY"), read_pair("no_proxy", "NO_PROXY")};
}

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
  // Any scheme other than http or https gets the all-schemes value.
  const std::string& own = scheme == "https" ? https : scheme == "http" ? http : all;
  return own.empty() ? all : own;
}

}  // namespace qb::platform::curl
