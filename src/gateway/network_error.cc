/*
 * Wraps the HTTP client's description of a failure as a network error.
 */
#include "gateway/network_error.h"

namespace qb::gateway {

NetworkError network_error_from_http(const net::Failure& failure) { return NetworkError{net::describe(failure)}; }

}  // namespace qb::gateway
