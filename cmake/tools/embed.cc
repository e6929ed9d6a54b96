// Build-time generator: turns files into C++ sources compiled into the program.
//
//   embed assets <dist-dir> <out.cc>      the interface's built files, Brotli-compressed,
//                                          with the script bundle's CSP hash source
//   embed blob <namespace::symbol> <file> <out.cc>
//                                          one file's raw bytes as std::span<const uint8_t>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes brotli(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 64);
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(),
                             &out_size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string sha256_source(const Bytes& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

void write_array(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(16) const std::uint8_t " << name << "[" << std::max<size_t>(bytes.size(), 1) << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) out << (i % 24 == 0 ? "\n" : "") << int(bytes[i]) << ',';
  out << "};\n";
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream existing(path, std::ios::binary);
  if (existing) {
    std::string old((std::istreambuf_iterator<char>(existing)), {});
    if (old == text) return;
  }
  std::ofstream(path, std::ios::binary) << text;
}

int embed_assets(const fs::path& dist, const fs::path& out_path) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("no built interface files in " + dist.string());

  std::ostringstream out;
  out << "// Generated at build time from the interface's built files. Do not edit.\n"
      << "#include \"shell/asset_table.h\"\n#include <cstdint>\n\nnamespace {\n";
  std::vector<std::string> script_hashes;
  std::ostringstream entries;
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes raw = read_file(files[i]);
    std::string key = "/" + fs::relative(files[i], dist).generic_string();
    if (files[i].extension() == ".js") script_hashes.push_back(sha256_source(raw));
    Bytes packed = brotli(raw);
    write_array(out, "kFile" + std::to_string(i), packed);
    entries << "  table.files.emplace(" << cpp_string(key) << ", std::span<const std::uint8_t>(kFile" << i << ", "
            << packed.size() << "));\n";
  }
  out << "}  // namespace\n\nnamespace qb::generated {\n\nqb::shell::AssetTable embedded_asset_table() {\n"
      << "  qb::shell::AssetTable table;\n"
      << entries.str();
  for (const auto& hash : script_hashes) out << "  table.script_hashes.push_back(" << cpp_string(hash) << ");\n";
  out << "  table.page_hashes[\"/index.html\"] = {};\n  return table;\n}\n\n}  // namespace qb::generated\n";
  write_if_changed(out_path, out.str());
  return 0;
}

int embed_blob(const std::string& symbol, const fs::path& file, const fs::path& out_path) {
  auto split = symbol.rfind("::");
  std::string ns = split == std::string::npos ? "qb::generated" : symbol.substr(0, split);
  std::string name = split == std::string::npos ? symbol : symbol.substr(split + 2);
  Bytes raw = read_file(file);
  std::ostringstream out;
  out << "// Generated at build time from " << file.filename().string() << ". Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\nnamespace {\n";
  write_array(out, "kData", raw);
  out << "}  // namespace\n\nnamespace " << ns << " {\nextern const std::span<const std::uint8_t> " << name
      << ";\nconst std::span<const std::uint8_t> " << name << "(kData, " << raw.size() << ");\n}\n";
  write_if_changed(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "assets" && argc == 4) return embed_assets(argv[2], argv[3]);
    if (mode == "blob" && argc == 5) return embed_blob(argv[2], argv[3], argv[4]);
    std::cerr << "usage: embed assets <dist-dir> <out.cc> | embed blob <symbol> <file> <out.cc>\n";
  } catch (const std::exception& e) {
    std::cerr << "embed: " << e.what() << '\n';
  }
  return 1;
}
