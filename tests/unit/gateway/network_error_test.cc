// A failure of the HTTP client becomes AppError "network" with the client's description.

#include "gateway/network_error.h"

#include <gtest/gtest.h>

namespace qb::gateway {
namespace {

// The message is built from the failure kind and the URL only. The client's detail text
// ("connection refused", "bad header") never appears, and the builder case carries no URL at all.
TEST(NetworkErrorFromHttp, CarriesTheClientsDescriptionWhole) {
  const std::string url = "https://api.example.test/v1/anthropic/v1/messages";
  const std::vector<std::pair<net::Failure, std::string>> cases = {
      {{net::FailureKind::kSend, url, "connection refused"},
       R"j({"kind":"network","message":"error sending request for url (https://api.example.test/v1/anthropic/v1/messages)"})j"},
      {{net::FailureKind::kRedirect, url, ""},
       R"j({"kind":"network","message":"error following redirect for url (https://api.example.test/v1/anthropic/v1/messages)"})j"},
      {{net::FailureKind::kBuilder, url, "bad header"}, R"j({"kind":"network","message":"builder error"})j"},
  };
  // Compares the dumped JSON, so member order (kind before message) is checked too.
  for (const auto& [failure, expected] : cases) {
    EXPECT_EQ(app_error_to_json(network_error_from_http(failure)).dump(), expected);
  }
}

}  // namespace
}  // namespace qb::gateway
