// The update host: the manifest at the program's update endpoint and the
// package it names. A test publishes an update through /__fake/update,
// naming the file to offer and the minisign secret key to sign it with (a
// throw-away key; signed here, when the update is published).

#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "routes.h"

// Lets posix_spawnp hand minisign the test process's own environment.
extern char** environ;

namespace qb::fake {
namespace {

constexpr const char* kManifestPath = "/api/packages/quillbrook/generic/quillbrook-desktop/latest/latest.json";
constexpr const char* kPackagePath = "/api/packages/quillbrook/generic/quillbrook-desktop/package";

// What /__fake/update published; guarded by the platform state's mutex.
struct Published {
  std::string scenario;  // empty: nothing published (the manifest answers 404)
  std::string version;
  std::string package;    // path of the file served as the package
  std::string signature;  // Base64 of its .minisig file
};

// Reads the whole file as bytes; a missing or unreadable path throws invalid_argument, which the
// /__fake/update handler turns into a 400.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
  // Room for four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes; its returned count leaves the NUL out, so 5 bytes get a 9-character buffer cut back to
  // 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Signs `file` with the minisign tool and returns the signature file in Base64.
std::string sign(const std::string& file, const std::string& secret_key) {
  // minisign writes its signature next to the signed file; it is read and then deleted, so only
  // the Base64 text is kept.
  std::string signature = file + ".minisig";
  std::vector<std::string> args{"minisign", "-S", "-s",      secret_key, "-m",
                                file,       "-x", signature, "-t",       "fake-platform update"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the tool; a spawn failure and a nonzero or abnormal exit each
  // become invalid_argument.
  if (posix_spawnp(&pid, "minisign", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::invalid_argument("cannot run minisign (scripts/setup.sh installs it)");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::invalid_argument("minisign failed to sign " + file);
  std::string text = read_file(signature);
  std::filesystem::remove(signature);
  return base64(text);
}

Published publish(const nlohmann::json& body) {
  Published p;
  p.scenario = body.value("scenario", "");
  p.package = body.value("package", "");
  std::string key = body.value("key", "");
  // Maps each scenario to the version the manifest offers; "same" offers the program's own build
  // version, and the empty scenario is accepted, so posting an empty body withdraws any published
  // update.
  static const std::map<std::string, std::string> versions{
      {"newer", "0.5.0"},      {"same", QB_PROGRAM_VERSION}, {"older", "0.3.0"},          {"bad-signature", "0.5.0"},
      {"unreadable", "0.5.0"}, {"not-utf8", "0.5.0"},        {"never-finishes", "0.5.0"}, {"", ""}};
  auto version = versions.find(p.scenario);
  if (version == versions.end()) throw std::invalid_argument("unknown update scenario \"" + p.scenario + "\"");
  p.version = version->second;
  // These scenarios serve no real manifest, so they need no package or key and are never signed.
  if (p.scenario.empty() || p.scenario == "unreadable" || p.scenario == "not-utf8") return p;
  if (p.package.empty() || key.empty()) throw std::invalid_argument("\"package\" and \"key\" are required");
  if (p.scenario == "bad-signature") {
    // A well-formed signature by the right key, of other contents.
    std::string other =
        (std::filesystem::temp_directory_path() / ("qb-fake-other-" + std::to_string(::getpid()))).string();
    // The copy, named with the process id, holds the package bytes plus extra text and is removed
    // once it is signed.
    std::ofstream(other, std::ios::binary) << read_file(p.package) << "tampered";
    p.signature = sign(other, key);
    std::filesystem::remove(other);
  } else {
    p.signature = sign(p.package, key);
  }
  return p;
}

}  // namespace

void add_update_routes(Router& router) {
  PlatformState& state = router.state();
  // One Published record is shared by the three handlers through this pointer, each capturing it
  // by value; every read or write of it holds state.mutex.
  auto published = std::make_shared<Published>();

  router.control_post("/__fake/update", [&state, published](const httplib::Request& req, httplib::Response& res) {
    try {
      // An empty body reads as an empty object, which publishes the empty scenario; a parse error,
      // a non-object body or a wrongly typed field throws from nlohmann and is answered with 400,
      // like the checks in publish.
      auto body = req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body);
      // Signing runs before the lock is taken, so a slow minisign call never holds state.mutex.
      Published p = publish(body);
      std::lock_guard lock(state.mutex);
      *published = std::move(p);
      res.set_content(nlohmann::json{{"ok", true}, {"version", published->version}}.dump(), "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(nlohmann::json{{"error", e.what()}}.dump(), "application/json");
    }
  });

  router.get(literal_pattern(kManifestPath), [&state, published](const httplib::Request& req, httplib::Response& res) {
    Published p;
    {
      std::lock_guard lock(state.mutex);
      // The record is copied out under the lock so that the answer is built without holding it.
      p = *published;
    }
    if (p.scenario.empty()) {
      res.status = 404;
      res.set_content(R"({"error":"no update published"})", "application/json");
    } else if (p.scenario == "unreadable") {
      res.set_content("<html><body>Package registry</body></html>", "application/json");
    } else if (p.scenario == "not-utf8") {
      res.set_content("{\"version\":\"0.5.0\",\"platforms\":\"\xff\"}", "application/json");
    } else {
      // Built from the Host header, so the package URL points back at whatever address the request
      // reached.
      std::string origin = "http://" + req.get_header_value("Host");
      nlohmann::ordered_json manifest{
          {"version", p.version},
          {"notes", "Fixes and improvements"},
          {"pub_date", "2026-12-01T12:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", origin + kPackagePath}, {"signature", p.signature}}}}}};
      res.set_content(manifest.dump(), "application/json");
    }
  });

  router.get(literal_pattern(kPackagePath), [&state, published](const httplib::Request&, httplib::Response& res) {
    Published p;
    {
      std::lock_guard lock(state.mutex);
      p = *published;
    }
    // Only the package path decides here, so the unreadable and not-utf8 scenarios still serve a
    // file if one was posted with them.
    if (p.package.empty()) {
      res.status = 404;
      res.set_content("no package published", "text/plain");
      return;
    }
    // The file is read afresh for each request and shared with the provider, which httplib may
    // call several times.
    auto contents = std::make_shared<std::string>(read_file(p.package));
    bool never_finishes = p.scenario == "never-finishes";
    res.set_content_provider(
        contents->size(), "application/octet-stream",
        [&state, contents, never_finishes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // On the never-finishes path the first call, at offset 0, sends at most 64 KiB; any
          // later call loops while the sink is writable and state.pause(200) returns true, then
          // returns false, which stops the response before its declared length.
          if (never_finishes && offset > 0) {
            // A first piece, then silence until the client goes away or the fake stops.
            while (sink.is_writable() && state.pause(200)) {
            }
            return false;
          }
          // Normal downloads go out in pieces of at most 1 MiB.
          std::size_t piece = std::min<std::size_t>(length, never_finishes ? 65536 : 1 << 20);
          return sink.write(contents->data() + offset, piece);
        });
  });
}

}  // namespace qb::fake
