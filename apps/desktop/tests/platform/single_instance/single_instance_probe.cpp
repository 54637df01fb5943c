// A first copy for the guard tests: runs the guard for the settings directory
// given as its argument, prints the outcome, then prints one line per ping
// until it has seen as many as its second argument asks for.
//
// With a third argument "race", it is one of several copies started
// together: it waits for its standard input to close (the starting signal,
// given to all at once), runs the guard, and prints "bound" or "another"; a
// copy that handed over exits at once.
//
// "squat KIND PATH" is another user taking the path first (see squat).
//
// With a third argument "hold", it prints "bound <path>" and then waits for
// its standard input to close before it releases the socket file and exits.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>
#include <cstdlib>
#include <string>

#include "lib/socket_file_guard.h"
#include "platform/single_instance/guard.h"
#include "quillset/base/channel.h"

namespace {

int listening_socket(const std::string& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0) {
    return -1;
  }
  ::chmod(path.c_str(), 0777);
  return fd;
}

// Connects until the listener's backlog is full (a non-blocking connect is
// then refused at once); the connections are kept open.
bool fill_backlog(const std::string& path, std::vector<int>& kept) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  for (int i = 0; i < 1024; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      const bool full = errno == EAGAIN;
      ::close(fd);
      return full;
    }
    kept.push_back(fd);
  }
  return false;
}

// "squat KIND PATH": puts something of this (another) user at PATH, prints
// "ready", and keeps it until standard input closes; then removes what it made.
int squat(const std::string& kind, const std::string& path) {
  std::vector<int> kept;
  const std::string target = path + ".target";
  bool made = false;
  if (kind == "full-backlog") {
    made = listening_socket(path, 0) >= 0 && fill_backlog(path, kept);
  } else if (kind == "accepting") {
    const int listener = listening_socket(path, 16);
    made = listener >= 0;
    if (made) {
      // Takes every connection and never says a word.
      std::thread([listener] {
        std::vector<int> connections;
        for (;;) {
          const int fd = ::accept(listener, nullptr, nullptr);
          if (fd >= 0) connections.push_back(fd);
        }
      }).detach();
    }
  } else if (kind == "file") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    made = fd >= 0 && ::write(fd, "x", 1) == 1;
  } else if (kind == "fifo") {
    made = ::mkfifo(path.c_str(), 0666) == 0;
  } else if (kind == "directory") {
    made = ::mkdir(path.c_str(), 0777) == 0;
  } else if (kind == "symlink") {
    // Pointing at a listener that would never take a connection.
    made = listening_socket(target, 0) >= 0 && fill_backlog(target, kept) && ::symlink(target.c_str(), path.c_str()) == 0;
  }
  if (!made) {
    std::printf("failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  ::unlink(target.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "squat") return squat(argv[2], argv[3]);
  namespace single_instance = quillset_desktop::platform::single_instance;
  if (argc < 3) return 2;
  const std::string path = single_instance::socket_path(argv[1]);
  const int wanted = std::atoi(argv[2]);
  const bool race = argc > 3 && std::string(argv[3]) == "race";
  const bool hold = argc > 3 && std::string(argv[3]) == "hold";
  if (race) {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
  }
  auto [sender, receiver] = quillset::make_channel<single_instance::Ping>();
  const auto outcome = single_instance::run_single_instance_guard(path, single_instance::lock_path(argv[1]),
                                                                   std::move(sender));
  if (!outcome) return 101;
  if (race && outcome->outcome == single_instance::GuardOutcome::AnotherCopyAnswered) {
    std::printf("another\n");
    return 0;
  }
  if (outcome->outcome != single_instance::GuardOutcome::Bound) {
    std::printf("not bound\n");
    return 1;
  }
  quillset_desktop::SocketFileGuard socket_file(path, single_instance::lock_path(argv[1]), single_instance::socket_file_id(path));
  std::printf("bound %s\n", path.c_str());
  std::fflush(stdout);
  if (hold) {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  for (int i = 1; i <= wanted; ++i) {
    if (!receiver.recv()) return 3;
    std::printf("ping %d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
