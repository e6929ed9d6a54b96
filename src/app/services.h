#pragma once
// Everything the application commands depend on, injected in one place so
// that tests run the commands against fakes. Built once by the entry point
// and owned by the dispatcher; commands receive it as a const reference.

#include <chrono>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#include "app/credential_store.h"
#include "app/credentials.h"
#include "core/app_error.h"
#include "net/http_client.h"
#include "net/limits.h"
#include "platform/system_failure.h"

namespace qb::app {

// Opens an address with the desktop's default handler (the browser for https).
using UrlOpener = std::function<Result<Unit, platform::SystemFailure>(const std::string& url)>;

struct Services {
  // Configuration compiled into the program.
  std::string app_identifier;  // the credential store's service name

  // Platform interfaces. Not owned; they outlive the dispatcher.
  // The credential store is used on the main thread only: task commands must
  // never touch it.
  CredentialStore* credential_store = nullptr;

  // Where the "[keychain]" lines go (standard output / standard error).
  std::ostream* log_out = &std::cout;
  std::ostream* log_err = &std::cerr;

  // The members below are read by task commands too: each must be safe to use
  // from several worker threads at once.

  // Makes a fresh HTTP client for one network command call. Called from
  // worker threads, several at once.
  net::HttpClientFactory http_client_factory;

  // How long each network command may wait for its answer.
  net::TimeLimits time_limits;

  // Main thread; its failure is the caller's to ignore or report.
  UrlOpener open_url;

  // OAuth endpoints (build settings OAUTH_AUTHORIZE_URL and OAUTH_TOKEN_URL).
  std::string oauth_authorize_url;
  std::string oauth_token_url;

  // Platform addresses (build settings PLATFORM_API_BASE, ending in "/v1",
  // and PLATFORM_APP_BASE). Read by the network commands on worker threads.
  std::string platform_api_base;
  std::string platform_app_base;

  // A monotonic clock for measured durations (the health check's latency); any thread.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] {
    return std::chrono::steady_clock::now();
  };

  // The wall clock; any thread.
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };

  CredentialAccess credential_access() const {
    return CredentialAccess{*credential_store, app_identifier, *log_out, *log_err};
  }
};

}  // namespace qb::app
