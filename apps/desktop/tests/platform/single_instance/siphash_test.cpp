/*
 * Checks the two SipHash variants against fixed reference vectors, then checks how a settings
 * directory becomes the hashed message and the socket path built from it. The inputs are counting
 * byte strings whose lengths fall on both sides of SipHash's 8-byte block (7, 8, 9, 15, 16), so
 * both the full-block and the tail handling run. The socket-path test fixes one expected path and
 * spells the same or other directories several ways; only some spellings must map to that path.
 */
#include "platform/single_instance/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/single_instance/guard.h"

namespace {

using namespace quillset_desktop::platform::single_instance;

// Bytes 00, 01, 02, ... of the given length, as the reference vectors hash.
std::string counting_bytes(std::size_t length) {
  // Byte i holds the value i; every length used here stays below 128, so no value wraps through
  // the signed char.
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(SipHash, OneThreeReferenceVectorsUnderTheZeroKey) {
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
      {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},
      {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL}, {31, 0x169739443111d49bULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(siphash_1_3(SipKey{}, counting_bytes(c.length)), c.expected);
  }
}

TEST(SipHash, TwoFourPaperVectors) {
  // Key 00 01 .. 0f, as in the paper's appendix.
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
      {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(siphash_2_4(key, counting_bytes(c.length)), c.expected);
  }
}

TEST(SettingsDirHash, MessageOfTheExampleDirectory) {
  // Separators are dropped and the components are joined directly: "home" (4) + "user" (4) +
  // ".config" (7) + "quillset-desktop" (16) make the 31 bytes.
  const std::string message = detail::settings_dir_message("/home/user/.config/quillset-desktop");
  // 31 component bytes, then the counter 0x8400000000000004 least significant byte first.
  EXPECT_EQ(message, std::string("homeuser.configquillset-desktop") + std::string("\x04\0\0\0\0\0\0\x84", 8));
}

TEST(SettingsDirHash, SocketPathFollowsTheComponents) {
  const std::string expected = "/tmp/quillset-plyx-0a497583442e514a.sock";
  struct Case {
    const char* name;
    const char* dir;
    bool same;
  };
  const Case cases[] = {
      {"as resolved", "/home/user/.config/quillset-desktop", true},
      {"trailing slash", "/home/user/.config/quillset-desktop/", true},
      {"dot component", "/home/user/./.config/quillset-desktop", true},
      {"doubled slash", "/home/user//.config//quillset-desktop", true},
      {"a leading slash is only a separator", "home/user/.config/quillset-desktop", true},
      {"leading dot is a component", "./home/user/.config/quillset-desktop", false},
      {"dot-dot is a component", "/home/user/../user/.config/quillset-desktop", false},
      {"another directory", "/home/other/.config/quillset-desktop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with == lets matching and non-matching spellings share one table; the actual path
    // is streamed so that a failure shows it.
    EXPECT_EQ(socket_path(c.dir) == expected, c.same) << socket_path(c.dir);
  }
}

}  // namespace
