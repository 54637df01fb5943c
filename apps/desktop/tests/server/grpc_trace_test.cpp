// gRPC's own traces, fully on, forwarded into our log: the session token
// must not reach a line in any of the forms gRPC prints bytes in. gRPC reads
// GRPC_TRACE and GRPC_VERBOSITY once, at start, so the client runs in a
// process of its own against a real server in this one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quillset/base/testing/read_file.h"
#include "quillset/v1/quillset.pb.h"
#include "quillset/rpc/testing/scripted_server.h"
#include "../support/subprocess.h"

namespace {

using quillset::rpc::testing::ScriptedReply;
using quillset::rpc::testing::ScriptedServer;
using quillset_desktop::testing::run_process;
using quillset_desktop::testing::TempDir;

std::string hex(std::string_view bytes, const char* digits, std::string_view separator) {
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += separator;
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string base64(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // The full groups are enough to find the token: a tail would depend on padding.
  return out;
}

// The token, and the forms of it that a dump of bytes would show.
std::vector<std::string> forms_of(const std::string& token) {
  const std::string standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<std::string> forms{token};
  for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
    for (std::string_view separator : {"", " ", ":", "\\x"}) forms.push_back(hex(token, digits, separator));
  }
  // Each of the three alignments the token can have in a longer encoded
  // stream; the first group of an unaligned one holds bytes before the token.
  for (const std::string& before : {std::string(), std::string("x"), std::string("xy")}) {
    const std::size_t skip = before.empty() ? 0 : 4;
    forms.push_back(base64(before + token, standard).substr(skip));
    forms.push_back(base64(before + token, url).substr(skip));
  }
  return forms;
}

std::string read_all(const std::filesystem::path& path) { return quillset::testing::read_file(path.string()); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A certificate for 127.0.0.1, made with the openssl tool into `dir`.
quillset::rpc::testing::ServerTls make_certificate(const std::filesystem::path& dir) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir / "key.pem").string() + "' -out '" +
      (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
  return {read_all(dir / "cert.pem"), read_all(dir / "key.pem")};
}

TEST(GrpcTracing, FullTracingLogsNoToken) {
  const std::string token = "tok3n-9f8e7d6c5b4a39281706-quillset";
  quillset::v1::SubscriptionSummary summary;
  summary.set_plan(quillset::v1::PLAN_PRO);
  summary.set_status(quillset::v1::SUBSCRIPTION_STATUS_ACTIVE);
  ScriptedReply reply;
  reply.payload = summary.SerializeAsString();

  // Plain HTTP/2 (the transport dumps what it writes) and TLS (the secure
  // endpoint dumps the text before it is encrypted).
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TempDir dir;
    std::optional<quillset::rpc::testing::ServerTls> identity;
    if (tls) identity = make_certificate(std::filesystem::path(dir.path()));
    ScriptedServer server(identity);
    server.set_default(reply);
    const std::string endpoint =
        tls ? "https://127.0.0.1:" + std::to_string(server.port()) : server.endpoint();
    std::map<std::string, std::string> env{{"GRPC_TRACE", "all"},
                                           {"GRPC_VERBOSITY", "DEBUG"},
                                           {"QUILLSET_PLYX_LOG", "trace"},
                                           {"QUILLSET_PLYX_SETTINGS_PATH", dir / "settings.json"},
                                           {"NO_COLOR", "1"}};
    if (tls) env["SSL_CERT_FILE"] = dir / "cert.pem";
    const auto result = run_process(GRPC_TRACE_PROBE, {endpoint, token}, env);
    ASSERT_EQ(result.exit_status, 0) << result.err.substr(0, 4000);
    EXPECT_EQ(result.out, "fetched\n") << result.err.substr(0, 4000);
    // The token did travel, and gRPC's traces did reach the log.
    ASSERT_EQ(server.call_count(), 1u);
    EXPECT_EQ(server.calls()[0].authorization, "Bearer " + token);
    EXPECT_GT(count_of(result.err, " grpc: "), 100u);

    std::string log_files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir / "logs"))) {
      log_files += read_all(entry.path());
    }
    EXPECT_GT(count_of(log_files, " grpc: "), 100u);
    for (const std::string& form : forms_of(token)) {
      SCOPED_TRACE(form);
      EXPECT_EQ(result.err.find(form), std::string::npos);
      EXPECT_EQ(log_files.find(form), std::string::npos);
    }
  }
}

}  // namespace
