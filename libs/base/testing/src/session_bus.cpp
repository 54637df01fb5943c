/*
 * Runs a private D-Bus session for tests: dbus-run-session is spawned in a session and process
 * group of its own, and it runs a shell script whose stdin and stdout are pipes held by the
 * SessionBus. start waits for the script's first output line and keeps it as the bus address.
 * send_line and read_line then talk to the script, and read_line keeps unread bytes in m_pending
 * between calls. The bus's directory holds the socket directory, the optional bus.conf and
 * session.log, which collects the session's standard error. Destruction closes the script's stdin,
 * waits up to kStopTimeout for the session to end, then kills whatever is left of the group.
 */
#include "quillset/base/testing/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "quillset/base/testing/environment.h"
#include "quillset/base/testing/read_file.h"

namespace quillset::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the destructor's wait for the session and kill_daemon's wait for the daemon.
constexpr std::chrono::milliseconds kStopTimeout = std::chrono::seconds(5);

// Listens in a directory of this bus only, and activates what the given
// directories hold, nothing of the system's.
std::string bus_config(const std::string& socket_dir, const std::vector<std::string>& service_dirs) {
  // The listen address is a directory, so the daemon picks a socket name inside this bus's own
  // directory.
  std::string config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" + socket_dir + "</listen>\n";
  // Each directory becomes one servicedir entry; an empty list gives a bus that can activate
  // nothing.
  for (const auto& dir : service_dirs) config += "  <servicedir>" + dir + "</servicedir>\n";
  config +=
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  return config;
}

// The pointers point into `strings`, so they stay valid only while that vector lives unchanged.
// The final nullptr ends the array, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Whether `pid` (our child) has ended within `timeout`; reaps it if so.
bool reaped_within(pid_t pid, std::chrono::milliseconds timeout) {
  // pidfd_open fails on kernels without pidfds, which sends the code to the polling loop below.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd exited{pidfd, POLLIN, 0};
    // A pidfd becomes readable once the process has ended. poll returns 0 on timeout, so `ended`
    // is then false.
    const bool ended = ::poll(&exited, 1, static_cast<int>(timeout.count())) > 0;
    ::close(pidfd);
    // Reaping here leaves no zombie; success needs both the exit and a waitpid that returns this
    // pid.
    return ended && ::waitpid(pid, nullptr, 0) == pid;
  }
  // A kernel without pidfds: look now and then.
  const auto deadline = Clock::now() + timeout;
  // With WNOHANG, waitpid returns 0 while the child still runs; any other result ends the loop.
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= deadline) return false;
    // poll on zero descriptors only sleeps, here for 10 ms between checks.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
  return true;
}

}  // namespace

// One deadline covers the spawn and the wait for the address line. Every failure returns an error
// text, and the partly built bus is destroyed on the way out.
Result<std::unique_ptr<SessionBus>, std::string> SessionBus::start(const Options& options) {
  const auto deadline = Clock::now() + options.timeout;
  std::unique_ptr<SessionBus> bus(new SessionBus());
  // The bus's directory, created with the object; every file of the session goes under it.
  const std::string& dir = bus->m_dir.path();

  std::vector<std::string> argv_strings = {"dbus-run-session"};
  // Without service_dirs, no config is written and dbus-run-session uses its own default session
  // config.
  if (options.service_dirs) {
    const std::string socket_dir = dir + "/socket";
    // Mode 0700 keeps the socket directory to this user.
    if (::mkdir(socket_dir.c_str(), 0700) != 0) {
      return Unexpected(std::string("cannot create the bus's socket directory: ") + std::strerror(errno));
    }
    std::ofstream(dir + "/bus.conf") << bus_config(socket_dir, *options.service_dirs);
    argv_strings.push_back("--config-file=" + dir + "/bus.conf");
  }
  // With `sh -c`, the word after the script becomes $0, so script_args arrive as $1, $2 and on.
  argv_strings.insert(argv_strings.end(), {"--", "/bin/sh", "-c", options.script, "sh"});
  argv_strings.insert(argv_strings.end(), options.script_args.begin(), options.script_args.end());
  std::vector<std::string> env_strings = options.environment;
  // An empty environment is taken as "none given" and replaced by environment_without with an
  // empty list.
  if (env_strings.empty()) env_strings = environment_without({});

  int in_fds[2];
  // O_CLOEXEC keeps the parent's ends out of the child. The dup2 actions below give the child its
  // own copies on 0 and 1 without that flag.
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return Unexpected(std::string("pipe failed"));
  // UniqueFd closes each end on any early return below.
  UniqueFd in_read(in_fds[0]);
  UniqueFd in_write(in_fds[1]);
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return Unexpected(std::string("pipe failed"));
  UniqueFd out_read(out_fds[0]);
  UniqueFd out_write(out_fds[1]);

  const std::string log_path = dir + "/session.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  // Standard error is appended to session.log, the file log() reads back for error messages.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session and process group: the bus, the script and all they
  // start can be stopped together.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env_strings);
  pid_t pid = -1;
  // posix_spawnp searches PATH for dbus-run-session and returns an error number instead of setting
  // errno.
  const int spawned = ::posix_spawnp(&pid, "dbus-run-session", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return Unexpected(std::string("cannot start dbus-run-session (is the dbus package installed?): ") +
                      std::strerror(spawned));
  }
  // Only the parent's ends are kept. in_read and out_write close when start returns, so the
  // script's exit shows here as end of file on stdout.
  bus->m_pid = pid;
  bus->m_stdin = std::move(in_write);
  bus->m_stdout = std::move(out_read);

  // For example, a 5000 ms timeout with 40 ms spent spawning leaves 4960 ms for the address line.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto address = bus->read_line(left);
  // A line that arrives empty counts as failure, the same as no line. Both carry the session log.
  if (!address || address->empty()) {
    return Unexpected("the bus session did not come up: " + (address ? std::string("no address") : address.error()) +
                      "; " + bus->log());
  }
  bus->m_address = *address;
  return bus;
}

// The order matters: closing stdin first lets the script shut down what it started before anything
// is killed.
SessionBus::~SessionBus() {
  // The script's stdin ending is its signal to stop what it started and
  // end the session.
  m_stdin.reset();
  // Closing the read end means a script still writing gets an error instead of blocking on a full
  // pipe.
  m_stdout.reset();
  if (m_pid > 0) {
    const bool ended = reaped_within(m_pid, kStopTimeout);
    // The group's rest (an activated service slow to notice the bus gone),
    // or all of it when the session did not end.
    ::kill(-m_pid, SIGKILL);
    // A session that did not end in time is reaped here, after the SIGKILL.
    if (!ended) ::waitpid(m_pid, nullptr, 0);
  }
}

// Reads the standard error collected so far; it is empty if nothing was written yet.
std::string SessionBus::log() const { return read_file(m_dir / "session.log"); }

Result<void, std::string> SessionBus::kill_daemon() {
  // dbus-run-session starts the daemon as a child of its own.
  const std::string session = std::to_string(m_pid);
  // The children file lists, separated by spaces, the pids of the processes this thread started;
  // only direct children appear.
  std::istringstream children(read_file("/proc/" + session + "/task/" + session + "/children"));
  for (pid_t child = 0; children >> child;) {
    // comm holds the process name followed by a newline.
    if (read_file("/proc/" + std::to_string(child) + "/comm") != "dbus-daemon\n") continue;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) return Unexpected(std::string("pidfd_open: ") + std::strerror(errno));
    // Signalling through the pidfd reaches this exact process, even if its pid number were reused
    // meanwhile.
    const bool sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    // Gone once its parent could reap it: its socket is closed by then.
    pollfd ended{pidfd, POLLIN, 0};
    // The pidfd turns readable once the daemon has ended, which poll reports as 1.
    const bool gone = sent && ::poll(&ended, 1, static_cast<int>(kStopTimeout.count())) == 1;
    ::close(pidfd);
    if (!gone) return Unexpected("the bus daemon " + std::to_string(child) + " did not end");
    // Only the first dbus-daemon found is killed.
    return {};
  }
  return Unexpected("no bus daemon among the session's processes: " + log());
}

Result<void, std::string> SessionBus::send_line(const std::string& line) {
  const std::string text = line + "\n";
  // A short or failed write counts as the session having ended.
  if (::write(m_stdin.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return Unexpected(std::string("the bus session is gone"));
  }
  return {};
}

// Serves lines from m_pending first and reads more only when no full line is buffered. Partial
// lines wait there for the next call.
Result<std::string, std::string> SessionBus::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    // `left` is recomputed on each pass, so the total wait across several reads stays within
    // `timeout`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd reader{m_stdout.get(), POLLIN, 0};
    // Once the time is used up, the code skips poll and reports a timeout, even if data might be
    // ready.
    const int ready = left > 0 ? ::poll(&reader, 1, static_cast<int>(left)) : 0;
    // A signal interrupting the wait is retried against the same deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      return Unexpected("no answer within " + std::to_string(timeout.count()) + " ms");
    }
    char buffer[256];
    const ssize_t n = ::read(m_stdout.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes is end of file: the script has closed its stdout.
    if (n <= 0) return Unexpected(std::string("the bus session ended"));
    // The bytes may end mid-line; the rest of the line arrives on a later pass.
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace quillset::testing
