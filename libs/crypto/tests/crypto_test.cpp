/*
 * Tests the crypto helpers against known values and properties. SHA-256 is checked against the
 * standard vectors for "" and "abc", and base64url against the RFC 4648 strings without padding.
 * Randomness is checked only by distinctness. The TLS set-up is checked by racing eight threads,
 * exactly one of which must report the install.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quillset/crypto/digest.h"
#include "quillset/crypto/random.h"
#include "quillset/crypto/tls_provider.h"

namespace {

// Lower-case hex, two digits per byte, high nibble first, matching how the known vectors are
// written.
std::string hex(const quillset::crypto::Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hex(quillset::crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(quillset::crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64Url, EncodesWithoutPadding) {
  struct Case {
    std::string input;
    std::string encoded;
  };
  // Lengths 0 to 6 cover each remainder modulo 3 twice. The last case's groups use indices 62 and
  // 63, the two characters that differ from standard base64.
  const std::vector<Case> cases = {
      {"", ""},          {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "-__-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(quillset::crypto::base64url_encode(std::span<const std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size())),
              c.encoded);
  }
}

TEST(SecureRandom, FillsAndDiffers) {
  std::set<std::vector<std::uint8_t>> seen;
  // Fifty 32-byte draws: any repeat shrinks the set below 50. This does not measure the
  // distribution.
  for (int i = 0; i < 50; ++i) {
    std::vector<std::uint8_t> bytes(32);
    quillset::crypto::fill_random(bytes);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 50U);
}

// The count of one Installed depends on no earlier call in this test process having set up libssl.
TEST(TlsProvider, FirstCallInstallsLaterCallsFindItInstalled) {
  std::vector<quillset::crypto::TlsProviderInstall> outcomes(8);
  std::vector<std::thread> threads;
  for (auto& outcome : outcomes) {
    threads.emplace_back([&outcome] {
      auto got = quillset::crypto::install_default_tls_provider();
      ASSERT_TRUE(got.has_value()) << got.error().display();
      outcome = *got;
    });
  }
  for (auto& t : threads) t.join();
  int installed = 0;
  for (auto outcome : outcomes) installed += outcome == quillset::crypto::TlsProviderInstall::Installed;
  EXPECT_EQ(installed, 1);
  // A further call after every thread has joined must find the set-up already done.
  EXPECT_EQ(*quillset::crypto::install_default_tls_provider(), quillset::crypto::TlsProviderInstall::AlreadyInstalled);
}

}  // namespace
