// The proxy variables: both spellings, which one wins, and the choice per scheme.
#include "platform/curl/proxy_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qb::platform::curl {
namespace {

// Both spellings of every variable the reader looks at; each is unset before the test and again
// right after reading, so no value leaks into other tests.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

TEST(ProxySettings, ReadsBothSpellingsLowerCaseFirstEmptyMeaningUnset) {
  for (const char* name : kProxyVariables) unsetenv(name);
  setenv("HTTP_PROXY", "http://upper:1", 1);
  setenv("https_proxy", "", 1);
  setenv("HTTPS_PROXY", "http://upper-s:2", 1);
  setenv("all_proxy", "http://lower-all:3", 1);
  setenv("ALL_PROXY", "http://upper-all:4", 1);
  setenv("NO_PROXY", "localhost,.internal", 1);
  const auto settings = ProxySettings::from_environment();
  // Cleared straight after reading and before any check, so a failing expectation still leaves the
  // environment clean.
  for (const char* name : kProxyVariables) unsetenv(name);

  EXPECT_EQ(settings.http, "http://upper:1");
  EXPECT_EQ(settings.https, "http://upper-s:2");  // the empty lower-case value does not hide it
  // With both spellings set and non-empty, the lower-case one wins: lower-all:3, not upper-all:4.
  EXPECT_EQ(settings.all, "http://lower-all:3");
  EXPECT_EQ(settings.no_proxy, "localhost,.internal");
  EXPECT_EQ(settings.for_scheme("http"), "http://upper:1");
  EXPECT_EQ(settings.for_scheme("https"), "http://upper-s:2");

  // With the http and https values empty, for_scheme falls back to the third value for either
  // scheme, and a default-built ProxySettings gives the empty string.
  const ProxySettings only_all{"", "", "http://all:5", ""};
  EXPECT_EQ(only_all.for_scheme("http"), "http://all:5");
  EXPECT_EQ(only_all.for_scheme("https"), "http://all:5");
  EXPECT_EQ(ProxySettings{}.for_scheme("https"), "");
}

}  // namespace
}  // namespace qb::platform::curl
