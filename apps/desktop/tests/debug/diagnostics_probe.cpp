// Sets up logging exactly as the program does, emits a few events and prints
// the debug event feed, one text a line, so tests can look at a real
// process's standard error, log file and feed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/diagnostics.h"
#include "quillset/logging/log.h"

int main(int argc, char** argv) {
  namespace diagnostics = quillset_desktop::debug::diagnostics;
  const auto feed = diagnostics::init_logging();
  const int steps = argc > 1 ? std::atoi(argv[1]) : 0;
  for (int i = 1; i <= steps; ++i) {
    QLOG_INFO("quillset_desktop::account::store", "Probe step", field("operation", "probe_step"),
              field("user_event", "step " + std::to_string(i)));
  }
  QLOG_DEBUG("quillset_desktop::account::store", "Probe debug", field("operation", "probe_debug"),
             display_field("user_event", std::string("debug text")));
  QLOG_WARN("elsewhere", "Probe elsewhere", field("operation", "probe_elsewhere"),
            field("user_event", "elsewhere text"));
  diagnostics::flush_logs();
  for (const auto& text : feed.texts()) std::printf("%s\n", text.c_str());
  return 0;
}
