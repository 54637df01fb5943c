/*
 * Gathers PEM root certificates for TLS from SSL_CERT_FILE and the colon-separated directories of
 * SSL_CERT_DIR, or from the system bundle when neither variable is set. Each file is scanned for
 * BEGIN/END CERTIFICATE blocks, and a block already seen in any file is dropped, so the output
 * keeps first-seen order. Unreadable files and directories add nothing instead of failing; only an
 * empty result is an error.
 */
#include "quillset/rpc/root_certificates.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

namespace quillset::rpc {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty value counts as unset.
const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Collects the PEM certificate blocks of one file. A hashed certificate
// directory lists most certificates twice (file and hash link), so repeats
// are dropped.
void collect(const std::filesystem::path& path, std::set<std::string>& seen, std::string& out) {
  const std::string text = read_file(path);
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = text.find(kBegin, at);
    if (begin == std::string::npos) return;
    // A BEGIN with no END after it ends the scan of this file.
    const std::size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) return;
    // The block runs from BEGIN through END inclusive; text between blocks is dropped.
    std::string block = text.substr(begin, end + kEnd.size() - begin);
    at = end + kEnd.size();
    if (seen.insert(block).second) {
      out += block;
      out += '\n';
    }
  }
}

}  // namespace

Result<std::string, std::string> load_root_certificates() {
  std::vector<std::filesystem::path> files;
  const char* cert_file = variable("SSL_CERT_FILE");
  const char* cert_dir = variable("SSL_CERT_DIR");
  if (cert_file != nullptr) files.emplace_back(cert_file);
  if (cert_dir != nullptr) {
    std::string_view dirs = cert_dir;
    while (!dirs.empty()) {
      const std::size_t colon = dirs.find(':');
      const std::string_view dir = dirs.substr(0, colon);
      dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
      // Empty entries from "::" or a leading or trailing colon are skipped.
      if (dir.empty()) continue;
      std::error_code error;
      std::vector<std::filesystem::path> entries;
      // The error_code overload turns a missing directory into an empty listing instead of an
      // exception.
      for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file(error)) entries.push_back(entry.path());
      }
      // Sorting fixes the order of each directory's files, and so which copy of a repeated block
      // comes first.
      std::sort(entries.begin(), entries.end());
      files.insert(files.end(), entries.begin(), entries.end());
    }
  }
  // A variable that is set but yields nothing does not fall back to the system bundle.
  if (cert_file == nullptr && cert_dir == nullptr) files.emplace_back(kSystemCertificateBundle);

  std::set<std::string> seen;
  std::string pem;
  for (const auto& path : files) collect(path, seen, pem);
  if (pem.empty()) return Unexpected(std::string("no root certificates could be loaded"));
  return pem;
}

}  // namespace quillset::rpc
