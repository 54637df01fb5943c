#pragma once
// A private D-Bus session bus for one test: `dbus-run-session` runs a shell
// script inside a new session, in a session and process group of its own.
// The script prints the bus address on its standard output once what it
// starts is ready, and lives until its standard input closes; start()
// returns once that line has come (or the session ended, or the time-out
// passed: an error with what the session wrote to stderr). The script may
// take commands on stdin and answer on stdout (send_line, read_line).
//
// Our end of the script's stdin closes with this object, and with this
// process however it ends (the kernel closes it), so no bus outlives its
// test. Whatever of the session's group is left after the script is gone
// (a service the bus activated) is killed.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/base/testing/temp_dir.h"
#include "quillset/base/unique_fd.h"

namespace quillset::testing {

class SessionBus {
 public:
  // Prints the address and lives until stdin closes.
  static constexpr const char* kPlainScript = R"(printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null)";

  struct Options {
    // Run with /bin/sh -c; `script_args` are its $1, $2, ...
    std::string script = kPlainScript;
    std::vector<std::string> script_args;
    // The whole environment of the session ("NAME=value"); empty: this
    // process's.
    std::vector<std::string> environment;
    // Empty: the system's session configuration, which activates the
    // desktop's services (the accessibility bus, say). Otherwise a bus that
    // activates only what these directories' service files name (none when
    // the list holds no directory).
    std::optional<std::vector<std::string>> service_dirs;
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
  };

  [[nodiscard]] static Result<std::unique_ptr<SessionBus>, std::string> start(const Options& options);
  [[nodiscard]] static Result<std::unique_ptr<SessionBus>, std::string> start() { return start(Options{}); }
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const { return m_address; }
  // What the bus, the script and the programs it started wrote to stderr.
  [[nodiscard]] std::string log() const;

  // Kills the session's bus daemon (SIGKILL), as a crash or an ended
  // desktop session takes the bus away from its clients; waits until it has
  // gone. The rest of the session then ends by itself.
  [[nodiscard]] Result<void, std::string> kill_daemon();

  // A line to the script's stdin.
  [[nodiscard]] Result<void, std::string> send_line(const std::string& line);
  // The script's next line of output (without its newline); an error when
  // the session ended or `timeout` passed first.
  [[nodiscard]] Result<std::string, std::string> read_line(std::chrono::milliseconds timeout);

 private:
  SessionBus() = default;

  TempDir m_dir;
  std::string m_address;
  pid_t m_pid = -1;
  UniqueFd m_stdin;
  UniqueFd m_stdout;
  std::string m_pending;  // read past the last line returned
};

}  // namespace quillset::testing
