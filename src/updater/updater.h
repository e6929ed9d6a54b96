#pragma once
// The self-updater's two operations over the HTTP client interface: asking
// the endpoint for its manifest, and downloading a package into a new file
// beside the program, checking its signature and putting it in the program's
// place. Both block; callers run them off the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "updater/update_failure.h"
#include "updater/update_manifest.h"

namespace qb::updater {

// The self-updater's settings: the application context's "updater" entry,
// {"endpoints": [one address], "pubkey": Base64 of a minisign public-key file}.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
};
Result<UpdaterSettings, UpdateFailure> read_updater_settings(const nlohmann::json& settings);

inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

// GETs the manifest at the endpoint; nullopt when the published version is
// not newer than `current`.
Result<std::optional<UpdateOffer>, UpdateFailure> check_for_update(net::HttpClient& client,
                                                                   const UpdaterSettings& settings,
                                                                   const Version& current);

// Progress messages, as the page's channel receives them:
//   {"event":"Started","data":{"contentLength":N or null}}
//   {"event":"Progress","data":{"chunkLength":N}}   (one per chunk)
//   {"event":"Finished"}
using ProgressSink = std::function<void(const nlohmann::json& message)>;

// Downloads the offer's package into a new file beside `target` (at most
// `max_bytes`), verifies it against `pubkey` and renames it over `target`.
// Any failure leaves `target` as it was and removes the new file.
Result<Unit, UpdateFailure> download_and_install(net::HttpClient& client, const UpdateOffer& offer,
                                                 const std::string& pubkey, const std::string& target,
                                                 const ProgressSink& progress,
                                                 std::uint64_t max_bytes = kMaxPackageBytes);

}  // namespace qb::updater
