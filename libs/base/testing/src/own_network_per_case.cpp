// Linked into the test binaries whose cases serve fixed loopback ports (the
// stand-in of the service): before anything else runs, the process moves
// into a network namespace of its own with only loopback, up. Each case then
// has the ports to itself, so cases run in parallel and a second checkout's
// run on the same machine never meets them. Everything a case starts
// inherits the namespace, so its X server's and buses' abstract sockets are
// found by its own programs only.
//
// X servers pick their display by the sockets free to them, and the path
// sockets in /tmp/.X11-unix are shared by every namespace: a server here
// would take the number of one outside and replace its socket file. So the
// process also gets a /tmp/.X11-unix of its own (a mount namespace, the
// rest of the file system shared).
//
// That takes the rights to make namespaces (root, as CI runs). Without
// them the process stays where it is and CTest runs the cases one at a time;
// CTest sets QUILLSET_TEST_OWN_NETWORK=1 when it found the rights, and then
// staying would be a clash waiting to happen, so it is an error.
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

constexpr const char* kX11SocketDir = "/tmp/.X11-unix";

std::string g_private_x11_dir;

void remove_private_x11_dir() {
  ::umount2(kX11SocketDir, MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(g_private_x11_dir, ignored);
}

// Mounts made here stay here; the directory under them is the process's own.
void use_private_x11_dir() {
  if (::unshare(CLONE_NEWNS) != 0) fail("cannot make a mount namespace");
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("cannot keep this process's mounts to it");
  ::mkdir(kX11SocketDir, 01777);
  std::string dir = "/tmp/quillset-x11-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) fail("cannot make a directory for the X sockets");
  ::chmod(dir.c_str(), 01777);
  if (::mount(dir.c_str(), kX11SocketDir, nullptr, MS_BIND, nullptr) != 0) {
    ::rmdir(dir.c_str());
    fail("cannot mount a private /tmp/.X11-unix");
  }
  g_private_x11_dir = dir;
  std::atexit(remove_private_x11_dir);
}

// A static object's constructor: it runs on the main thread before main(),
// while the process has no other thread (a namespace is a thread's own, so a
// thread started earlier would stay behind).
struct OwnNetwork {
  OwnNetwork() {
    if (::unshare(CLONE_NEWNET) == 0) {
      bring_loopback_up();
      use_private_x11_dir();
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
