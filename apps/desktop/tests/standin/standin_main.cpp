// quillset-standin: the loopback stand-in of the Quillset website and API,
// for trying the whole journey on one machine. Point the program at it with
// QUILLSET_PLYX_API_ENDPOINT=http://localhost:50051. Stops on Ctrl-C.
#include <signal.h>

#include <cstdio>
#include <string>

#include "standin_service.h"

int main() {
  using namespace quillset_desktop::standin;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any thread starts, so that only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  StandinService service;
  service.set_access_log([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!service.start_website(&error) || !service.start_api(&error)) {
    std::fprintf(stderr, "quillset-standin: %s\n", error.c_str());
    return 1;
  }
  std::printf("quillset-standin: website http://localhost:%d, API http://localhost:%d; signs in %s <%s>\n",
              kWebsitePort, kApiPort, service.user().name.c_str(), service.user().email.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
