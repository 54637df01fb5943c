// A first copy for the guard tests: runs the guard for the settings directory
// given as its argument, prints the outcome, then prints one line per ping
// until it has seen as many as its second argument asks for.
//
// With a third argument "race", it is one of several copies started
// together: it waits for its standard input to close (the starting signal,
// given to all at once), runs the guard, and prints "bound" or "another"; a
// copy that handed over exits at once.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/socket_file_guard.h"
#include "platform/single_instance/guard.h"
#include "quillset/base/channel.h"

int main(int argc, char** argv) {
  namespace single_instance = quillset_desktop::platform::single_instance;
  if (argc < 3) return 2;
  const std::string path = single_instance::socket_path(argv[1]);
  const int wanted = std::atoi(argv[2]);
  const bool race = argc > 3 && std::string(argv[3]) == "race";
  if (race) {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
  }
  auto [sender, receiver] = quillset::make_channel<single_instance::Ping>();
  const auto outcome = single_instance::run_single_instance_guard(path, std::move(sender));
  if (!outcome) return 101;
  if (race && *outcome == single_instance::GuardOutcome::AnotherCopyAnswered) {
    std::printf("another\n");
    return 0;
  }
  if (*outcome != single_instance::GuardOutcome::Bound) {
    std::printf("not bound\n");
    return 1;
  }
  quillset_desktop::SocketFileGuard socket_file(path);
  std::printf("bound %s\n", path.c_str());
  std::fflush(stdout);
  for (int i = 1; i <= wanted; ++i) {
    if (!receiver.recv()) return 3;
    std::printf("ping %d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
