#pragma once
// Turns a failure of the HTTP client into the AppError the network commands answer.

#include "core/app_error.h"
#include "net/http_client.h"

namespace qb::gateway {

// AppError "network" whose message is the HTTP client's one-line description
// of `failure`, taken whole: "error sending request for url ({url})",
// "error following redirect for url ({url})", "builder error", ... Pure.
NetworkError network_error_from_http(const net::Failure& failure);

}  // namespace qb::gateway
