// Linked into the test binaries whose cases serve fixed loopback ports (the
// stand-in of the service): before anything else runs, the process moves
// into a network namespace of its own with only loopback, up. Each case then
// has the ports to itself, so cases run in parallel and a second checkout's
// run on the same machine never meets them. Everything a case starts
// inherits the namespace, so its X server's and buses' abstract sockets are
// found by its own programs only.
//
// That takes the rights to make a namespace (root, as CI runs). Without
// them the process stays where it is and CTest runs the cases one at a time;
// CTest sets QUILLSET_TEST_OWN_NETWORK=1 when it found the rights, and then
// staying would be a clash waiting to happen, so it is an error.
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, std::strerror(errno));
  std::exit(2);
}

// Loopback of a new namespace is down; up, it has 127.0.0.1 and ::1.
void bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("cannot open a socket in the new network namespace");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("cannot read loopback's flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("cannot bring loopback up");
  ::close(fd);
}

// A static object's constructor: it runs on the main thread before main(),
// while the process has no other thread (a namespace is a thread's own, so a
// thread started earlier would stay behind).
struct OwnNetwork {
  OwnNetwork() {
    if (::unshare(CLONE_NEWNET) == 0) {
      bring_loopback_up();
      return;
    }
    const char* required = std::getenv("QUILLSET_TEST_OWN_NETWORK");
    if (required != nullptr && std::strcmp(required, "1") == 0) {
      fail("cannot make a network namespace, though CTest found the rights for it");
    }
  }
};

[[maybe_unused]] const OwnNetwork own_network;

}  // namespace
