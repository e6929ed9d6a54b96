#pragma once
// How the self-updater says "failed": one line that the page shows as the
// plain-text rejection of the updater's command.

#include <string>

#include "core/result.h"

namespace qb::updater {

struct UpdateFailure {
  std::string message;
};

}  // namespace qb::updater
