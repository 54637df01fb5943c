/*
 * Tests the channel helpers: the mapping from endpoint to target, which metadata values gRPC
 * accepts, loading root certificates from the environment, failing against a closed port, the
 * channel arguments, and the redaction of forwarded gRPC log lines. Table-driven tests use
 * SCOPED_TRACE so that a failing case names itself. The certificate fixture clears SSL_CERT_FILE
 * and SSL_CERT_DIR before each test.
 */
#include "quillset/rpc/channel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <grpc/grpc.h>
#include <grpc/support/log.h>

#include "quillset/base/testing/closed_port.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/logging/testing/captured_events.h"
#include "quillset/rpc/grpc_channel.h"
#include "quillset/rpc/log_forwarding.h"
#include "quillset/rpc/metadata.h"
#include "quillset/rpc/root_certificates.h"

namespace quillset::rpc {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTarget, FromEndpointUrls) {
  struct Case {
    const char* endpoint;
    const char* target;  // nullptr: rejected as an invalid endpoint
  };
  // The accepted cases cover bracketed IPv6, a trailing path that is dropped, a scheme matched
  // without case and default ports by scheme; the rejected ones cover no scheme, no host, a port
  // that is out of range or not a number, a space in the host and the empty string.
  const Case cases[] = {
      {"http://127.0.0.1:50051", "dns:///127.0.0.1:50051"},
      {"http://localhost:50051/", "dns:///localhost:50051"},
      {"http://[::1]:50051", "dns:///[::1]:50051"},
      {"https://api.quillset.com", "dns:///api.quillset.com:443"},
      {"http://api.quillset.com", "dns:///api.quillset.com:80"},
      {"HTTPS://api.quillset.com", "dns:///api.quillset.com:443"},
      {"api.quillset.com", nullptr},
      {"http://", nullptr},
      {"http://host:99999", nullptr},
      {"http://host:port", nullptr},
      {"http://ho st:1", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Result<std::string, ChannelError> target = channel_target(c.endpoint);
    if (c.target == nullptr) {
      ASSERT_FALSE(target.has_value());
      // Every rejection, from the parser or from a later check, must carry InvalidEndpoint and a
      // non-empty message.
      EXPECT_EQ(target.error().kind, ChannelError::Kind::InvalidEndpoint);
      EXPECT_FALSE(target.error().message.empty());
    } else {
      ASSERT_TRUE(target.has_value()) << target.error().message;
      EXPECT_EQ(*target, c.target);
    }
  }
}

TEST(MetadataValue, OnlyPrintableAsciiIsSendable) {
  struct Case {
    const char* name;
    std::string value;
    bool sendable;
  };
  // The cases expect printable ASCII, spaces and symbols included, to pass, and control
  // characters, DEL and non-ASCII bytes to be refused; the NUL case gives an explicit length so
  // that the NUL stays inside the value.
  const Case cases[] = {
      {"plain token", "Bearer abc.DEF-123_~", true},
      {"space and symbols", "Bearer a b!\"#", true},
      {"line feed", "Bearer a\nb", false},
      {"carriage return", "Bearer a\rb", false},
      {"NUL", std::string("Bearer a\0b", 10), false},
      {"DEL", "Bearer a\x7f", false},
      {"TAB", "Bearer a\tb", false},
      {"non-ASCII UTF-8", "Bearer \xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_sendable_metadata_value(c.value), c.sendable);
  }
}

class RootCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir / "dir");
    // Clearing both variables keeps the caller's environment and earlier tests' setenv calls out
    // of each test.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
  static std::string block(const std::string& body) {
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----";
  }
  void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

  quillset::testing::TempDir m_temp;
  std::filesystem::path m_dir{m_temp.path()};
};

TEST_F(RootCertificates, FromTheVariablesWithoutRepeats) {
  // AAA repeats within one file and CCC sits in the directory under two names; each must appear
  // once, and the junk line not at all.
  write(m_dir / "bundle.pem", "junk\n" + block("AAA") + "\n" + block("BBB") + "\n" + block("AAA") + "\n");
  write(m_dir / "dir" / "c.pem", block("CCC") + "\n");
  write(m_dir / "dir" / "1a2b3c4d.0", block("CCC") + "\n");
  setenv("SSL_CERT_FILE", (m_dir / "bundle.pem").c_str(), 1);
  // The missing first directory must be skipped without failing the load.
  setenv("SSL_CERT_DIR", ("/nonexistent:" + (m_dir / "dir").string()).c_str(), 1);
  Result<std::string, std::string> pem = load_root_certificates();
  ASSERT_TRUE(pem.has_value()) << pem.error();
  // Directory files follow SSL_CERT_FILE, and each block is followed by one newline.
  EXPECT_EQ(*pem, block("AAA") + "\n" + block("BBB") + "\n" + block("CCC") + "\n");
}

TEST_F(RootCertificates, NoneFoundIsAnError) {
  // A readable file with no certificate block is an error, not an empty success.
  write(m_dir / "empty.pem", "not a certificate\n");
  setenv("SSL_CERT_FILE", (m_dir / "empty.pem").c_str(), 1);
  EXPECT_FALSE(load_root_certificates().has_value());
}

TEST_F(RootCertificates, TheSystemBundleWithoutVariables) {
  // This test depends on the host's system bundle and stops with a hint when it is absent.
  ASSERT_TRUE(std::filesystem::exists(kSystemCertificateBundle))
      << kSystemCertificateBundle << " is missing (is the ca-certificates package installed?)";
  Result<std::string, std::string> pem = load_root_certificates();
  ASSERT_TRUE(pem.has_value());
  EXPECT_NE(pem->find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

TEST(WaitForConnected, AClosedPortFailsAtOnce) {
  // Creating the channel makes no connection, so it must succeed even though the port refuses
  // connections.
  Result<std::shared_ptr<Channel>, ChannelError> channel =
      create_channel("http://127.0.0.1:" + std::to_string(quillset::testing::closed_loopback_port()), ChannelOptions{});
  ASSERT_TRUE(channel.has_value());
  // A deadline far past the test's own time limit: the refusal has to end the
  // wait, and Connect (not ConnectTimeout) says it did.
  Result<void, ChannelError> connected = wait_for_connected(**channel, 24h);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().kind, ChannelError::Kind::Connect);
}

TEST(ChannelArguments, TheConnectTimeoutIsGrpcsConnectDeadline) {
  ChannelOptions options;
  options.keepalive_interval = 60s;
  options.keepalive_timeout = 10s;
  options.connect_timeout = 30s;
  grpc::ChannelArguments arguments = channel_arguments(options);
  // The arguments are read back through gRPC's C view, keeping only integer arguments by key.
  const grpc_channel_args args = arguments.c_channel_args();
  std::map<std::string, int> values;
  for (std::size_t i = 0; i < args.num_args; ++i) {
    if (args.args[i].type == GRPC_ARG_INTEGER) values[args.args[i].key] = args.args[i].value.integer;
  }
  // gRPC's own deadline for one connection attempt is 20 s unless this is set.
  EXPECT_EQ(values["grpc.min_reconnect_backoff_ms"], 30000);
  EXPECT_EQ(values[GRPC_ARG_KEEPALIVE_TIME_MS], 60000);
  EXPECT_EQ(values[GRPC_ARG_KEEPALIVE_TIMEOUT_MS], 10000);
  EXPECT_EQ(values[GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL], 1);
  // The default connect timeout is 30 s.
  EXPECT_EQ(ChannelOptions{}.connect_timeout, 30s);
}

TEST(GrpcLogForwarding, ReachesTheGrpcTargetWithoutCredentials) {
  install_grpc_log_forwarding();
  grpc_init();  // gRPC reads its log verbosity here and logs nothing before
  logging::testing::CapturedEvents events;
  // Only the bearer value may be replaced; the file and line must arrive as fields.
  gpr_log(__FILE__, __LINE__, GPR_LOG_SEVERITY_ERROR, "HDR authorization: Bearer s3cr3t-token sent");
  const auto seen = events.with_target(kGrpcLogTarget);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, logging::Level::Error);
  EXPECT_EQ(seen[0].message, "HDR authorization: Bearer <redacted> sent");
  EXPECT_EQ(seen[0].field_names(), (std::vector<std::string>{"file", "line"}));
  // Balances the grpc_init above.
  grpc_shutdown();
}

TEST(GrpcLogForwarding, LeavesOutByteDumpsAndHeldSecrets) {
  const std::string secret = "s3cr3t-t0ken";
  struct Case {
    const char* name;
    std::string line;
    std::string forwarded;
  };
  // The first dump counts eight pairs and also drops its quoted text; three pairs stay, and
  // addresses stay because their hex digits are not blank-separated pairs.
  const std::vector<Case> cases = {
      {"dump with its text", "WRITE DATA: 42 65 61 72 65 72 20 73 'Bearer s' done", "WRITE DATA: <8 bytes withheld> done"},
      {"dump alone", "READ: 00 01 02 03 04", "READ: <5 bytes withheld>"},
      {"three pairs are no dump", "flags 00 01 02 set", "flags 00 01 02 set"},
      {"addresses are no dump", "chand=0x55a0d3b33fb0 calld=0x55a0d3b31270", "chand=0x55a0d3b33fb0 calld=0x55a0d3b31270"},
      {"plain", "token " + secret + " seen", "token <redacted> seen"},
      {"bearer mask", "authorization: Bearer other-token sent", "authorization: Bearer <redacted> sent"},
  };
  // The scope holds the secret for the rest of the test, so both the plain secret and its encoded
  // forms are redacted.
  SecretScope scope(secret);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::forwarded_text(c.line), c.forwarded);
  }
  // Encoded forms of the held secret, wherever they stand.
  const std::vector<std::string> encoded = {
      "7333637233742174306b656e",  // one byte off the secret: stays
      "7333637233742d74306b656e", "7333637233742D74306B656E", "73:33:63:72:33:74:2d:74:30:6b:65:6e",
      "czNjcjN0LXQwa2Vu", "QmVhcmVyIHMzY3IzdC10MGtlbg"};
  // A string one byte off the hex form must pass unchanged, showing that matching is exact.
  EXPECT_EQ(detail::forwarded_text("x " + encoded[0]), "x " + encoded[0]);
  for (std::size_t i = 1; i < encoded.size(); ++i) {
    SCOPED_TRACE(encoded[i]);
    // Only absence is checked, because a base64 form is replaced around its core rather than
    // whole.
    EXPECT_EQ(detail::forwarded_text("x " + encoded[i] + " y").find(encoded[i]), std::string::npos);
  }
}

TEST(GrpcLogForwarding, ASecretIsHeldOnlyWhileItsScopeLives) {
  {
    // Two scopes hold the same secret; ending the inner one removes a single copy, so the outer
    // one still redacts it.
    SecretScope outer("first-secret");
    {
      SecretScope again("first-secret");
    }
    EXPECT_EQ(detail::forwarded_text("first-secret"), "<redacted>");
  }
  // Once both scopes have ended, the text passes unchanged.
  EXPECT_EQ(detail::forwarded_text("first-secret"), "first-secret");
}

}  // namespace
}  // namespace quillset::rpc
