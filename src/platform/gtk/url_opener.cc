/*
 * Opens an address with the desktop's default handler through GIO; a failed launch becomes a
 * SystemFailure.
 */
#include "platform/url_opener.h"

#include <gio/gio.h>

namespace qb::platform {

Result<Unit, SystemFailure> open_url_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Unit{};
  // Without a GError message, the fixed text stands as the reason.
  std::string reason = error && error->message ? error->message : "no handler for the address";
  if (error) g_error_free(error);
  return SystemFailure{reason};
}

}  // namespace qb::platform
