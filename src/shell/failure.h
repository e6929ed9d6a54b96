#pragma once
// How the shell and its backend say "failed": one line for the log, or the
// plain-text rejection a component call answers the page with.

#include <string>

#include "core/result.h"

namespace qb::shell {

struct Failure {
  std::string message;
};

}  // namespace qb::shell
