/*
 * Fetches the update manifest and the update package through receive(), which checks the address
 * on every redirect, enforces a byte limit and a 200 status, and passes the body on in chunks.
 * check_for_update collects the manifest in memory and reads it into an offer.
 * download_and_install parses the key and signature first, then creates the replacement file and
 * streams the package into it while reporting progress. It then verifies the written file and
 * commits it over the target only after that. On any failure before the commit, the target is left
 * as it was and the replacement's destructor removes the new file.
 */
#include "updater/updater.h"

#include <charconv>

#include "updater/file_replacement.h"
#include "updater/minisign.h"

namespace qb::updater {

namespace {

std::optional<std::uint64_t> content_length(const net::ResponseHead& head) {
  auto text = head.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Overflow or any trailing character makes the length unknown rather than a failure, so "12abc"
  // counts as absent.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// GETs `url` and hands each body chunk to `on_chunk`, refusing a body longer
// than `max_bytes`. `what` names the thing fetched in failure texts.
Result<Unit, UpdateFailure> receive(net::HttpClient& client, const std::string& url, const std::string& what,
                                    std::uint64_t max_bytes,
                                    const std::function<void(std::optional<std::uint64_t>)>& on_started,
                                    const std::function<Result<Unit, UpdateFailure>(std::string_view)>& on_chunk) {
  if (!allowed_update_address(url)) return UpdateFailure{"Cannot fetch the " + what + ": the address is not HTTPS"};
  int status = 0;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  std::optional<UpdateFailure> stopped;
  auto too_large = [&] {
    return UpdateFailure{"The " + what + " is larger than " + std::to_string(max_bytes) + " bytes"};
  };
  net::Request request{"GET", url, {}, {}};
  request.redirect_allowed = allowed_update_address;  // every hop, not only the first
  auto sent = client.send(
      request,
      [&](const net::ResponseHead& head) {
        status = head.status;
        // Any other status stops the transfer. The status is kept for the failure text below.
        if (status != 200) return false;
        length = content_length(head);
        // A declared length over the limit stops the transfer before any chunk arrives. on_started
        // runs only for heads that are accepted.
        if (length && *length > max_bytes) {
          stopped = too_large();
          return false;
        }
        on_started(length);
        return true;
      },
      [&](std::string_view chunk) {
        // Every chunk is counted, so a body with no Content-Length, or a longer one than declared,
        // is still stopped at max_bytes.
        received += chunk.size();
        if (received > max_bytes) {
          stopped = too_large();
          return false;
        }
        if (auto written = on_chunk(chunk); !written.ok()) {
          // The writer's failure is kept and returned instead of a generic message.
          stopped = std::move(written).error();
          return false;
        }
        return true;
      });
  if (!sent.ok()) return UpdateFailure{"Cannot fetch the " + what + ": " + net::describe(sent.error())};
  if (stopped) return *stopped;
  if (status != 200)
    return UpdateFailure{"Cannot fetch the " + what + ": the server answered " + std::to_string(status)};
  // When a length was declared, any difference from the bytes received fails.
  if (length && received != *length) return UpdateFailure{"Cannot fetch the " + what + ": the answer was cut short"};
  return Unit{};
}

}  // namespace

Result<UpdaterSettings, UpdateFailure> read_updater_settings(const nlohmann::json& settings) {
  auto endpoints = settings.find("endpoints");
  auto pubkey = settings.find("pubkey");
  // Requires exactly one endpoint, which must be a string, and a string pubkey. Other keys are
  // ignored.
  if (!settings.is_object() || endpoints == settings.end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !(*endpoints)[0].is_string() || pubkey == settings.end() || !pubkey->is_string())
    return UpdateFailure{"The updater's settings are incomplete"};
  return UpdaterSettings{(*endpoints)[0].get<std::string>(), pubkey->get<std::string>()};
}

Result<std::optional<UpdateOffer>, UpdateFailure> check_for_update(net::HttpClient& client,
                                                                   const UpdaterSettings& settings,
                                                                   const Version& current) {
  std::string manifest;
  auto received = receive(
      client, settings.endpoint, "update manifest", kMaxManifestBytes, [](auto) {},
      [&](std::string_view chunk) {
        manifest.append(chunk);
        return Unit{};
      });
  if (!received.ok()) return std::move(received).error();
  return read_update_offer(manifest, current);
}

Result<Unit, UpdateFailure> download_and_install(net::HttpClient& client, const UpdateOffer& offer,
                                                 const std::string& pubkey, const std::string& target,
                                                 const ProgressSink& progress, std::uint64_t max_bytes) {
  // Both settle before anything is downloaded or written.
  auto key = read_public_key(pubkey);
  if (!key.ok()) return std::move(key).error();
  auto signature = read_signature(offer.package.signature);
  if (!signature.ok()) return std::move(signature).error();

  // The key and signature are read before this, so unreadable ones fail before any file is
  // created.
  auto replacement = FileReplacement::begin(target);
  if (!replacement.ok()) return std::move(replacement).error();
  FileReplacement& file = replacement.value();
  auto received = receive(
      client, offer.package.url, "update package", max_bytes,
      [&](std::optional<std::uint64_t> length) {
        progress(
            {{"event", "Started"}, {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
      },
      [&](std::string_view chunk) {
        auto written = file.write(chunk);
        // Progress is reported only after a chunk has been written, with that chunk's size.
        if (written.ok()) progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return written;
      });
  // Returning here destroys the replacement, which unlinks the partly written new file.
  if (!received.ok()) return received;
  progress({{"event", "Finished"}});

  // The package is verified by reading the new file back from disk. Only a file that passes
  // verification is committed.
  if (auto verified = verify_file(key.value(), signature.value(), file.new_path()); !verified.ok()) return verified;
  return file.commit();
}

}  // namespace qb::updater
