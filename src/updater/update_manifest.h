#pragma once
// The update manifest published at the update endpoint:
//   {"version": "0.5.0", "notes": "...", "pub_date": "2026-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// read strictly with the record reader of src/text; notes and pub_date may be
// null or left out, other platforms are skipped.

#include <optional>
#include <string>
#include <string_view>

#include "text/record_reader.h"
#include "updater/update_failure.h"
#include "updater/version_order.h"

namespace qb::updater {

// The platform whose package this build installs.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct PlatformPackage {
  std::string url;
  std::string signature;
};

struct ManifestPlatforms {
  std::optional<PlatformPackage> linux_x86_64;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  ManifestPlatforms platforms;
};

// What a check offers: the published version and this platform's package.
struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  PlatformPackage package;
};

// Whether the program may fetch from `url`: HTTPS, or plain HTTP to a loopback
// host (127.0.0.1, localhost, [::1]) for the local platform and the tests.
bool allowed_update_address(std::string_view url);

// Reads the manifest text and compares its version with `current`: nullopt
// when the published version is not newer, else the offer. A manifest that
// does not read, whose version is no semantic version, that has no package for
// this platform or a package address that is not allowed, is a failure.
Result<std::optional<UpdateOffer>, UpdateFailure> read_update_offer(std::string_view manifest, const Version& current);

}  // namespace qb::updater

namespace qb::text {

template <>
struct RecordDecl<updater::PlatformPackage> {
  static constexpr std::string_view name = "PlatformPackage";
  static constexpr FieldSpec fields[] = {
      field<&updater::PlatformPackage::url>("url", FieldKind::kRequired),
      field<&updater::PlatformPackage::signature>("signature", FieldKind::kRequired),
  };
};

template <>
struct RecordDecl<updater::ManifestPlatforms> {
  static constexpr std::string_view name = "ManifestPlatforms";
  static constexpr FieldSpec fields[] = {
      field<&updater::ManifestPlatforms::linux_x86_64>(updater::kUpdateTarget, FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<updater::UpdateManifest> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr FieldSpec fields[] = {
      field<&updater::UpdateManifest::version>("version", FieldKind::kRequired),
      field<&updater::UpdateManifest::notes>("notes", FieldKind::kOptional),
      field<&updater::UpdateManifest::pub_date>("pub_date", FieldKind::kOptional),
      field<&updater::UpdateManifest::platforms>("platforms", FieldKind::kRequired),
  };
};

}  // namespace qb::text
