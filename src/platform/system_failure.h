#pragma once
// How the platform layer says "failed": one line naming what failed and the
// system's or the desktop's reason. Callers that answer the page or the user
// turn it into their own error where they do.

#include <string>

namespace qb::platform {

struct SystemFailure {
  std::string message;
};

}  // namespace qb::platform
