/*
 * Checks the addresses updates may come from, and turns manifest text into an offer only when the
 * published version is newer than the running one.
 */
#include "updater/update_manifest.h"

namespace qb::updater {

bool allowed_update_address(std::string_view url) {
  // Any https URL with at least one character after the scheme is accepted; the host is not
  // checked.
  if (url.starts_with("https://")) return url.size() > 8;
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp)) return false;
  std::string_view authority = url.substr(kHttp.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // A bracketed host keeps its brackets, so "[::1]:8080" gives "[::1]". With no ']', npos + 1
    // wraps to 0, and the empty host is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Result<std::optional<UpdateOffer>, UpdateFailure> read_update_offer(std::string_view manifest, const Version& current) {
  auto read = text::read_record_json<UpdateManifest>(manifest);
  if (!read.ok()) return UpdateFailure{"The update manifest does not read: " + read.error().message};
  UpdateManifest& m = read.value();
  auto published = parse_version(m.version);
  if (!published) return UpdateFailure{"The update manifest's version \"" + m.version + "\" is not a semantic version"};
  // A version that is equal or older gives an empty offer, not a failure, and the platform and
  // address are not checked.
  if (compare_versions(*published, current) <= 0) return std::optional<UpdateOffer>();
  if (!m.platforms.linux_x86_64)
    return UpdateFailure{"The update manifest has no package for " + std::string(kUpdateTarget)};
  PlatformPackage& package = *m.platforms.linux_x86_64;
  if (!allowed_update_address(package.url))
    return UpdateFailure{"The update package's address is not HTTPS: " + package.url};
  return std::optional<UpdateOffer>(
      UpdateOffer{std::move(m.version), m.notes.value_or(""), m.pub_date.value_or(""), std::move(package)});
}

}  // namespace qb::updater
