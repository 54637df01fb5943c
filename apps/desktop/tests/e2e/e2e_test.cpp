// The real quillset-desktop, run as a user runs it: on a private X server and
// session bus, against the loopback stand-in of the Quillset website and API,
// with a stand-in browser as the desktop's default http handler. The window
// is read and driven through the accessibility tree only; what the program
// sent is read from the stand-in's records, what it wrote from its log file
// and standard error.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "quillset/base/testing/full_pipe.h"
#include "quillset/base/unique_fd.h"
#include "quillset/gui/testing/atspi.h"
#include "platform/single_instance/guard.h"
#include "standin_service.h"

namespace quillset_desktop::e2e {
namespace {

using namespace std::chrono_literals;
using standin::StandinService;
namespace atspi = quillset::gui::testing;

// A bound, never a pause: under the sanitizers on a loaded machine a window
// can take tens of seconds to come up.
constexpr auto kWait = 60s;

// What the window says, as its status element's accessible label.
constexpr const char* kSignedOut =
    "Quillset for Linux. Sign in to join the waitlist. We’ll send one email when it’s ready.";
constexpr const char* kJoined = "You’re on the Linux waitlist. We’ll email you when it’s ready. ada@example.com";
constexpr const char* kUnavailable = "Sign-in is unavailable. Could not reach Quillset account services";
// The buttons, by their accessible labels.
constexpr const char* kSignInButton = "Sign in to Quillset and join the Linux waitlist";
constexpr const char* kRetryCheckButton = "Retry checking the Quillset account";
constexpr const char* kCloseButton = "Close";

constexpr const char* kJoinBody = "{\n  \"platform\": \"x86_64-unknown-linux-gnu\"\n}";
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A website or API that hangs: a listener on 127.0.0.1 that takes every
// connection, reads what comes and never answers. Connections stay open
// until the object goes.
class SilentListener {
 public:
  explicit SilentListener(int port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bound = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(m_listener, 16) == 0;
    if (m_bound) m_thread = std::thread([this] { serve(); });
  }
  ~SilentListener() {
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    for (const int fd : m_connections) ::close(fd);
    ::close(m_listener);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool bound() const { return m_bound; }
  // How many connections have brought a request (their first bytes) by now.
  std::size_t requests() const { return m_requests.load(); }

 private:
  void serve() {
    std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
    std::set<int> asked;
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down
        m_connections.push_back(fd);
        fds.push_back({fd, POLLIN, 0});
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buffer[4096];
        if (::recv(fds[i].fd, buffer, sizeof buffer, 0) > 0) {
          if (asked.insert(fds[i].fd).second) ++m_requests;
        } else {
          fds[i].events = 0;  // the peer is gone; the descriptor stays ours to close
        }
      }
    }
  }

  int m_listener = -1;
  bool m_bound = false;
  std::atomic<std::size_t> m_requests{0};
  std::vector<int> m_connections;
  std::thread m_thread;
};

// The core a starved program shares with a busy loop: the last one this
// test may run on.
int shared_core() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int core = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) core = cpu;
  }
  return core;
}

// A process that spins on one core at nice 0 until the object goes, as
// other work on a loaded machine does.
class BusyLoop {
 public:
  explicit BusyLoop(int core) {
    m_pid = ::fork();
    if (m_pid != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    (void)::sched_setaffinity(0, sizeof one, &one);
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
  }
  ~BusyLoop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  BusyLoop(const BusyLoop&) = delete;
  BusyLoop& operator=(const BusyLoop&) = delete;

  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// Every thread of `pid` at nice 19 on `core`, as `renice` and `taskset -a -p`
// set them; the threads it starts later inherit both.
::testing::AssertionResult starve(pid_t pid, int core) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const auto tid = static_cast<pid_t>(std::stol(task.path().filename()));
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) != 0 || ::sched_setaffinity(tid, sizeof one, &one) != 0) {
      if (errno == ESRCH) continue;  // a thread that ended meanwhile
      return ::testing::AssertionFailure() << "thread " << tid << ": " << std::strerror(errno);
    }
  }
  if (error) return ::testing::AssertionFailure() << error.message();
  return ::testing::AssertionSuccess();
}

// The ways a user or the desktop asks the program to end: its close
// button, and a service manager's SIGTERM followed at once by SIGHUP.
enum class End { CloseButton, TwoSignals };
constexpr End kEnds[] = {End::CloseButton, End::TwoSignals};
constexpr const char* end_name(End end) { return end == End::CloseButton ? "close button" : "SIGTERM and SIGHUP"; }

class EndToEndTest : public ::testing::Test {
 protected:
  void start_desktop(DesktopSession::Keyring keyring) {
    auto started = DesktopSession::start(keyring);
    ASSERT_TRUE(started.has_value()) << started.error();
    session = std::move(*started);
  }

  void start_website() {
    std::string error;
    ASSERT_TRUE(standin.start_website(&error)) << error;
  }
  void start_api() {
    std::string error;
    ASSERT_TRUE(standin.start_api(&error)) << error;
  }

  std::string settings_dir() const { return session->dir() + "/settings"; }
  std::string socket_file() const { return platform::single_instance::socket_path(settings_dir()); }
  std::string log_text() const { return read_directory_text(settings_dir() + "/logs"); }

  // The program's environment: the local development endpoint and its
  // settings in the test's directory; `extra` adds or replaces variables.
  std::map<std::string, std::string> program_environment(const std::map<std::string, std::string>& extra) const {
    auto env = session->environment();
    env["QUILLSET_PLYX_SETTINGS_PATH"] = settings_dir() + "/settings.json";
    env["QUILLSET_PLYX_API_ENDPOINT"] = "http://localhost:50051";
    env["NO_COLOR"] = "1";
    for (const auto& [key, value] : extra) env[key] = value;
    return env;
  }

  std::shared_ptr<RunningProgram> launch(const std::string& name, const std::map<std::string, std::string>& extra,
                                         const std::vector<std::string>& args = {}) {
    return launch_with(name, program_environment(extra), {}, args);
  }

  // The fixture keeps every program it started, so that the secrets check at
  // the end reads the output of each, also of one a test scope has ended.
  std::shared_ptr<RunningProgram> launch_with(const std::string& name, const std::map<std::string, std::string>& env,
                                              const Inheritance& inherited, const std::vector<std::string>& args = {}) {
    auto program = std::make_shared<RunningProgram>(QUILLSET_DESKTOP, env, session->dir(), name, args, inherited);
    programs.push_back(program);
    return program;
  }

  // Reads the program's accessible tree until an element with this name
  // (any role) is in it.
  ::testing::AssertionResult shows(const RunningProgram& program, const std::string& name) {
    auto reader = atspi::AtspiReader::connect(session->accessibility_bus_address());
    if (!reader) return ::testing::AssertionFailure() << reader.error();
    auto app = reader->wait_for_application(program.pid(), kWait);
    if (!app) return ::testing::AssertionFailure() << app.error() << "\nstderr:\n" << program.err();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string last;
    for (;;) {
      auto tree = reader->read_tree(*app);
      if (tree) {
        if (has_name(*tree, name)) return ::testing::AssertionSuccess();
        last = tree->outline();
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "nothing named \"" << name << "\" in:\n" << last << "\nstderr:\n"
                                         << program.err();
  }

  ::testing::AssertionResult press(const RunningProgram& program, const std::string& label) {
    auto reader = atspi::AtspiReader::connect(session->accessibility_bus_address());
    if (!reader) return ::testing::AssertionFailure() << reader.error();
    auto app = reader->wait_for_application(program.pid(), kWait);
    if (!app) return ::testing::AssertionFailure() << app.error() << "\nstderr:\n" << program.err();
    auto button = reader->wait_for_node(*app, "push button", label, kWait);
    if (!button) return ::testing::AssertionFailure() << button.error() << "\nstderr:\n" << program.err();
    auto clicked = reader->click(button->ref);
    if (!clicked) return ::testing::AssertionFailure() << clicked.error();
    return ::testing::AssertionSuccess();
  }

  static bool has_name(const atspi::AccessibleNode& node, const std::string& name) {
    if (node.name == name) return true;
    for (const auto& child : node.children) {
      if (has_name(child, name)) return true;
    }
    return false;
  }

  // A desktop with GNOME Keyring and the whole service, on which one run of
  // the program (`name`) signed in through the browser, joined and was closed.
  void sign_in_once_with_the_desktop_keyring(const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::GnomeKeyring));
    ASSERT_NO_FATAL_FAILURE(start_website());
    ASSERT_NO_FATAL_FAILURE(start_api());
    auto app = launch(name, {});
    ASSERT_TRUE(shows(*app, kSignedOut));
    ASSERT_TRUE(press(*app, kSignInButton));
    ASSERT_TRUE(shows(*app, kJoined)) << session->browser_log();
    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(*app));
  }

  // Closes the window as a user does, with the title bar's close button.
  void close_and_expect_clean_exit(RunningProgram& program) {
    ASSERT_TRUE(std::filesystem::exists(socket_file())) << "the running copy's socket is missing";
    EXPECT_NE(log_text().find("Single-instance socket bound operation=\"single_instance_bind\" socket=" + socket_file()),
              std::string::npos)
        << log_text();
    ASSERT_TRUE(press(program, kCloseButton));
    EXPECT_EQ(program.wait_for_exit(kWait), 0) << program.err();
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
    // Nothing the end waits for was still running at its limit.
    EXPECT_EQ(log_text().find("operation=\"blocking_shutdown\""), std::string::npos) << log_text();
  }

  // Ends `program` while it is busy with work that would never end by
  // itself, and expects the end the program always has: status 0, its
  // socket file gone, nothing waited for.
  void end_while_busy(RunningProgram& program, End end) {
    switch (end) {
      case End::CloseButton:
        ASSERT_TRUE(press(program, kCloseButton));
        break;
      case End::TwoSignals:
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
        break;
    }
    EXPECT_EQ(program.wait_for_exit(kWait), 0) << program.err();
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
    // The end waited for no background work, blocking or not.
    for (const char* waited : {"operation=\"background_shutdown\"", "operation=\"blocking_shutdown\""}) {
      EXPECT_EQ(program.err().find(waited), std::string::npos) << program.err();
    }
  }

  // The secrets of the run: the seed, every issued session, and the callback
  // token and PKCE verifier of every exchange the website saw.
  std::vector<std::string> secrets() const {
    std::vector<std::string> found = seeds;
    for (const auto& session_token : standin.issued_sessions()) found.push_back(session_token);
    for (const auto& exchange : standin.requests("/api/auth/desktop/exchange")) {
      const auto body = nlohmann::json::parse(exchange.body, nullptr, false);
      for (const char* key : {"token", "code_verifier"}) {
        if (body.is_object() && body.contains(key) && body[key].is_string()) found.push_back(body[key]);
      }
    }
    return found;
  }

  void TearDown() override {
    if (!session) return;
    const std::string logs = log_text();
    for (const auto& secret : secrets()) {
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret is in the log file";
      for (const auto& program : programs) {
        EXPECT_EQ(program->err().find(secret), std::string::npos) << "a secret is on standard error";
        EXPECT_EQ(program->out().find(secret), std::string::npos) << "a secret is on standard output";
      }
    }
  }

  std::string seed(const std::string& token) {
    seeds.push_back(token);
    standin.accept_session(token);
    return token;
  }

  std::unique_ptr<DesktopSession> session;
  StandinService standin;
  std::vector<std::string> seeds;
  std::vector<std::shared_ptr<RunningProgram>> programs;
};

TEST_F(EndToEndTest, ASeedTokenIsValidatedAndJoinsTheWaitlist) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  const std::string token = seed("e2e-seed-7d1c0f5a2b");
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", token}});

  ASSERT_TRUE(shows(*app, kJoined));

  // The saved session is checked first; the waitlist moves only after it.
  const std::string logs = log_text();
  const auto validation = logs.find("Started Quillset saved-session validation operation=\"auth_session_validate_start\"");
  ASSERT_NE(validation, std::string::npos) << logs;
  EXPECT_NE(logs.find("reason=\"startup\"", validation), std::string::npos) << logs;
  EXPECT_LT(validation, logs.find("platform_waitlist_join")) << logs;

  const auto sessions = standin.requests("/api/auth/get-session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].authorization, "Bearer " + token);
  const auto joins = standin.requests("/api/desktop/waitlist");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].method, "POST");
  EXPECT_EQ(joins[0].authorization, "Bearer " + token);
  EXPECT_EQ(joins[0].content_type, kJsonContentType);
  EXPECT_EQ(joins[0].body, kJoinBody);
  // The plan is loaded over gRPC with the same session.
  ASSERT_TRUE(wait_until([&] { return !standin.api_calls().empty(); }, kWait));
  EXPECT_EQ(standin.api_calls()[0].authorization, "Bearer " + token);
  EXPECT_TRUE(wait_until([&] { return log_text().find("Free Plan") != std::string::npos; }, kWait)) << log_text();

  close_and_expect_clean_exit(*app);
}

TEST_F(EndToEndTest, SigningInThroughTheBrowserJoinsTheWaitlist) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});

  ASSERT_TRUE(shows(*app, kSignedOut));
  EXPECT_TRUE(standin.requests("/api/auth/get-session").empty()) << "nothing to validate without a token";
  ASSERT_TRUE(press(*app, kSignInButton));
  ASSERT_TRUE(shows(*app, kJoined)) << session->browser_log();

  // The browser went through the website to the program's loopback callback,
  // which answered with its success page.
  const std::string browser = session->browser_log();
  EXPECT_NE(browser.find("GET http://localhost:5173/auth/sign-in -> 302"), std::string::npos) << browser;
  EXPECT_NE(browser.find("/callback -> 200\npage shown"), std::string::npos) << browser;
  const auto exchanges = standin.requests("/api/auth/desktop/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].content_type, kJsonContentType);
  const auto issued = standin.issued_sessions();
  ASSERT_EQ(issued.size(), 1u) << "the website accepted the PKCE verifier once";
  const auto joins = standin.requests("/api/desktop/waitlist");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].authorization, "Bearer " + issued[0]);
  EXPECT_EQ(joins[0].body, kJoinBody);

  close_and_expect_clean_exit(*app);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST_F(EndToEndTest, TheBrowserGetsNeitherTheProgramsSecretsNorItsOtherDescriptors) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  const std::string env_file = session->dir() + "/browser.env";
  const std::string fds_file = session->dir() + "/browser.fds";
  // A pipe the launching shell holds open on descriptor 7.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const quillset::UniqueFd read_end(ends[0]);
  const quillset::UniqueFd write_end(ends[1]);
  // The token is set, though blank (so the in-memory store starts signed out).
  auto app = launch_with("app",
                         program_environment({{"QUILLSET_PLYX_KEYRING_STORE", "mock"},
                                              {"QUILLSET_PLYX_SESSION_TOKEN", "   "},
                                              {"QUILLSET_STANDIN_BROWSER_ENV", env_file},
                                              {"QUILLSET_STANDIN_BROWSER_FDS", fds_file}}),
                         {{}, {{7, write_end.get()}}});
  ASSERT_TRUE(shows(*app, kSignedOut));
  ASSERT_TRUE(press(*app, kSignInButton));
  ASSERT_TRUE(shows(*app, kJoined)) << session->browser_log();

  const std::vector<std::string> names = lines_of(read_text_file(env_file));
  const auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  EXPECT_FALSE(has("QUILLSET_PLYX_SESSION_TOKEN"));
  // Everything else is inherited.
  for (const char* name : {"QUILLSET_STANDIN_BROWSER_ENV", "QUILLSET_PLYX_KEYRING_STORE", "DISPLAY", "HOME", "PATH"}) {
    EXPECT_TRUE(has(name)) << name << " in:\n" << read_text_file(env_file);
  }
  EXPECT_EQ(lines_of(read_text_file(fds_file)), (std::vector<std::string>{"0", "1", "2"}));
  close_and_expect_clean_exit(*app);
}

// Whether the NUL-separated environment has an entry that starts so.
bool has_entry(const std::string& environment, const std::string& start) {
  return (std::string(1, '\0') + environment).find(std::string(1, '\0') + start) != std::string::npos;
}

// The processes whose environment holds `entry` (NAME=value): pid and name.
std::map<pid_t, std::string> processes_with(const std::string& entry) {
  std::map<pid_t, std::string> found;
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!has_entry(read_text_file(process.path() / "environ"), entry + '\0')) continue;
    std::string name = read_text_file(process.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    found[static_cast<pid_t>(std::stol(pid))] = name;
  }
  return found;
}

// The quit signals among those `pid` blocks (its SigBlk mask, as the kernel
// holds it), by name.
std::string quit_signals_blocked_by(pid_t pid) {
  std::istringstream status(read_text_file("/proc/" + std::to_string(pid) + "/status"));
  std::string blocked;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const auto mask = std::stoull(line.substr(7), nullptr, 16);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      if ((mask >> (signal - 1)) & 1) blocked += std::string(" SIG") + sigabbrev_np(signal);
    }
  }
  return blocked;
}

TEST_F(EndToEndTest, NoProgramStartedForTheProgramGetsItsSessionToken) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  const std::string token = seed("e2e-seed-5b8f2c9e1d");
  // Everything that inherits the program's environment carries the mark.
  const std::string mark = "QUILLSET_E2E_STARTED_BY=" + session->dir();
  auto env = program_environment({{"QUILLSET_PLYX_KEYRING_STORE", "mock"},
                                  {"QUILLSET_PLYX_SESSION_TOKEN", token},
                                  {"QUILLSET_E2E_STARTED_BY", session->dir()}});
  // With no session bus GLib launches one (dbus-launch), and the toolkit's
  // accessibility then has it start the accessibility bus and registry.
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  auto app = launch_with("app", env, {});
  // They outlive the program.
  struct EndAtExit {
    std::string mark;
    ~EndAtExit() {
      for (const auto& [pid, name] : processes_with(mark)) ::kill(pid, SIGTERM);
    }
  } end_at_exit{mark};

  const std::vector<std::string> expected = {"dbus-launch", "dbus-daemon", "at-spi-bus-laun", "at-spi2-registr"};
  std::map<pid_t, std::string> started;
  const bool all_started = wait_until(
      [&] {
        started = processes_with(mark);
        started.erase(app->pid());
        return std::all_of(expected.begin(), expected.end(), [&](const std::string& name) {
          return std::any_of(started.begin(), started.end(), [&](const auto& process) { return process.second == name; });
        });
      },
      kWait);
  std::string listing;
  for (const auto& [pid, name] : started) listing += std::to_string(pid) + " " + name + "\n";
  ASSERT_TRUE(all_started) << listing << "stderr:\n" << app->err();
  // The program's own /proc environ is the block it was started with, which
  // unsetenv leaves as it was; what it starts gets the environment as it is.
  for (const auto& [pid, name] : started) {
    EXPECT_FALSE(has_entry(read_text_file("/proc/" + std::to_string(pid) + "/environ"), "QUILLSET_PLYX_SESSION_TOKEN="))
        << name << " (" << pid << ") got the session token";
    // The program blocks them for its signal thread; what it starts must
    // still end when asked to.
    EXPECT_EQ(quit_signals_blocked_by(pid), "") << name << " (" << pid << ") blocks them";
  }
  ASSERT_TRUE(session->close_window_of(app->pid(), kWait));
  EXPECT_EQ(app->wait_for_exit(kWait), 0) << app->err();
}

TEST_F(EndToEndTest, AWebsiteThatIsDownAtStartCanBeRetriedOnceItIsUp) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_api());
  const std::string token = seed("e2e-seed-3e9a61b7c4");
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", token}});

  ASSERT_TRUE(shows(*app, kUnavailable));
  EXPECT_TRUE(standin.requests("/api/desktop/waitlist").empty());
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_TRUE(press(*app, kRetryCheckButton));
  ASSERT_TRUE(shows(*app, kJoined));
  EXPECT_EQ(standin.requests("/api/desktop/waitlist").size(), 1u);

  close_and_expect_clean_exit(*app);
}

TEST_F(EndToEndTest, ASecondLaunchExitsAndBringsTheFirstToTheFront) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  auto first = launch("first", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
  ASSERT_TRUE(shows(*first, kSignedOut));

  for (const char* name : {"second", "third"}) {
    SCOPED_TRACE(name);
    auto again = launch(name, {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
    EXPECT_EQ(again->wait_for_exit(kWait), 0) << again->err();
    EXPECT_NE(again->err().find("Another Quillset instance is running; activating it and exiting"), std::string::npos)
        << again->err();
    EXPECT_TRUE(std::filesystem::exists(socket_file())) << "a second copy must leave the socket alone";
  }
  const auto pinged = [&] {
    std::string text = log_text();
    std::size_t count = 0;
    for (auto at = text.find("Second launch pinged"); at != std::string::npos;
         at = text.find("Second launch pinged", at + 1)) {
      ++count;
    }
    return count == 2;
  };
  EXPECT_TRUE(wait_until(pinged, kWait)) << log_text();
  EXPECT_TRUE(shows(*first, kSignedOut)) << "the first copy keeps running";

  close_and_expect_clean_exit(*first);
}

TEST_F(EndToEndTest, CommandLineArgumentsNeverReachTheToolkit) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  // GTK would print its help, or look for another display, if it saw them.
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}},
                    {"--help", "--display=:65000", "--gtk-debug=all", "--gapplication-service"});

  ASSERT_TRUE(shows(*app, kSignedOut));
  EXPECT_EQ(app->out(), "");
  EXPECT_EQ(app->err().find("Usage"), std::string::npos) << app->err();
  close_and_expect_clean_exit(*app);
}

TEST_F(EndToEndTest, ACopyThatCannotBindItsSocketRunsUnguardedAndStillTriesToRemoveIt) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  // Something at the path that cannot be removed: binding fails.
  ASSERT_TRUE(std::filesystem::create_directory(socket_file()));
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { std::filesystem::remove(path); }
  } remove_at_end{socket_file()};
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});

  ASSERT_TRUE(shows(*app, kSignedOut));
  EXPECT_NE(log_text().find("Could not bind single-instance socket; continuing without the guard"), std::string::npos)
      << log_text();
  ASSERT_TRUE(press(*app, kCloseButton));
  EXPECT_EQ(app->wait_for_exit(kWait), 0) << app->err();
  // The shutdown's removal was tried and its failure ignored.
  EXPECT_TRUE(std::filesystem::is_directory(socket_file()));
}

TEST_F(EndToEndTest, TheSystemKeyringKeepsTheSessionForTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(sign_in_once_with_the_desktop_keyring("first-run"));
  const auto issued = standin.issued_sessions();
  ASSERT_EQ(issued.size(), 1u);

  auto app = launch("second-run", {});
  ASSERT_TRUE(shows(*app, kJoined));
  EXPECT_EQ(standin.issued_sessions().size(), 1u) << "no second sign-in";
  const auto sessions = standin.requests("/api/auth/get-session");
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions.back().authorization, "Bearer " + issued[0]) << "the saved session was validated";
  close_and_expect_clean_exit(*app);
}

// Once the code exchange is sent, the service has spent the one-time callback
// token and issued a session that exists nowhere else: a quit from then on,
// however it comes, waits for the session to be stored.
TEST_F(EndToEndTest, AQuitOnceTheCodeExchangeWasSentKeepsTheNewSessionForTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::GnomeKeyring));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  constexpr const char* kExchange = "/api/auth/desktop/exchange";
  struct Case {
    const char* name;
    bool hold_exchange;  // else the quit comes as the exchange's answer is sent
    End end;
  };
  const Case cases[] = {
      {"SIGTERM and SIGHUP while the exchange waits for its answer", true, End::TwoSignals},
      {"the close button while the exchange waits for its answer", true, End::CloseButton},
      {"SIGTERM as the exchange's answer is sent", false, End::TwoSignals},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A keyring entry of its own for each round, in the one desktop keyring.
    const std::map<std::string, std::string> env{{"QUILLSET_PLYX_KEYRING_SERVICE", "quit-" + std::to_string(++round)}};
    auto app = launch("quit-" + std::to_string(round), env);
    ASSERT_TRUE(shows(*app, kSignedOut));
    const std::size_t exchanges = standin.website_requests_taken(kExchange);
    if (c.hold_exchange) {
      standin.hold_website(kExchange);
    } else {
      standin.set_access_log([pid = app->pid()](const std::string& line) {
        if (line.starts_with(std::string("POST ") + kExchange)) ::kill(pid, SIGTERM);
      });
    }
    ASSERT_TRUE(press(*app, kSignInButton));
    ASSERT_TRUE(wait_until([&] { return standin.website_requests_taken(kExchange) > exchanges; }, kWait))
        << session->browser_log() << app->err();
    if (c.hold_exchange) {
      switch (c.end) {
        case End::CloseButton:
          ASSERT_TRUE(press(*app, kCloseButton));
          break;
        case End::TwoSignals:
          ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
          ASSERT_EQ(::kill(app->pid(), SIGHUP), 0);
          break;
      }
      ASSERT_TRUE(wait_until([&] { return app->err().find("Quit requested") != std::string::npos ||
                                          c.end == End::CloseButton; },
                             kWait));
      standin.release_website(kExchange);
    }
    EXPECT_EQ(app->wait_for_exit(kWait), 0) << app->err();
    standin.set_access_log(nullptr);
    EXPECT_EQ(app->err().find("operation=\"blocking_shutdown\""), std::string::npos) << app->err();
    ASSERT_EQ(standin.issued_sessions().size(), exchanges + 1);

    auto next = launch("quit-" + std::to_string(round) + "-next", env);
    ASSERT_TRUE(shows(*next, kJoined)) << "first run:\n" << app->err();
    EXPECT_EQ(standin.issued_sessions().size(), exchanges + 1) << "no second sign-in";
    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(*next));
  }
}

TEST_F(EndToEndTest, ASignalAskingToQuitEndsTheProgramAsClosingItsWindowDoes) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    SCOPED_TRACE(name);
    auto app = launch(name, {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
    ASSERT_TRUE(shows(*app, kSignedOut));
    ASSERT_TRUE(std::filesystem::exists(socket_file()));
    ASSERT_EQ(::kill(app->pid(), signal), 0);
    EXPECT_EQ(app->wait_for_exit(kWait), 0) << app->err();
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
    // The queued lines reached the daily file before the exit.
    const std::string quit_line = "Quit requested by a signal operation=\"quit_signal\" signal=\"" + name + "\"";
    EXPECT_NE(app->err().find(quit_line), std::string::npos) << app->err();
    EXPECT_NE(log_text().find(quit_line), std::string::npos) << log_text();
    EXPECT_EQ(app->err().find("operation=\"blocking_shutdown\""), std::string::npos) << app->err();
  }
}

TEST_F(EndToEndTest, ASessionBusThatGoesAwayEndsTheProgramAsAQuitSignalDoes) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
  ASSERT_TRUE(shows(*app, kSignedOut));
  ASSERT_TRUE(std::filesystem::exists(socket_file()));
  auto killed = session->kill_bus();
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(app->wait_for_exit(kWait), 0) << app->err();
  EXPECT_FALSE(std::filesystem::exists(socket_file()));
  // The queued lines reached the daily file before the exit.
  const std::string quit_line =
      "Quit requested: the session bus went away operation=\"session_bus_lost\" outcome=\"quitting\"";
  EXPECT_NE(log_text().find(quit_line), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("operation=\"blocking_shutdown\""), std::string::npos) << log_text();
}

TEST_F(EndToEndTest, AStandardErrorThatNobodyReadsStopsNeitherTheWindowNorTheQuit) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  struct Case {
    const char* writers;
    std::map<std::string, std::string> env;
  };
  // Mesa writes lines of its own there, from the UI thread, where it finds no
  // GPU or is asked to say more.
  for (const Case& c : {Case{"the program's own lines", {}},
                        Case{"and its libraries' lines", {{"LIBGL_DEBUG", "verbose"}, {"EGL_LOG_LEVEL", "debug"}}}}) {
    SCOPED_TRACE(c.writers);
    std::filesystem::remove_all(settings_dir() + "/logs");
    // Full before the program writes its first line, and never read.
    auto pipe = quillset::testing::make_full_pipe();
    ASSERT_TRUE(pipe) << pipe.error();
    const std::string browser_stderr = session->dir() + "/browser.stderr";
    auto env = program_environment({{"QUILLSET_PLYX_KEYRING_STORE", "mock"},
                                    {"QUILLSET_STANDIN_BROWSER_STDERR", browser_stderr}});
    env.insert(c.env.begin(), c.env.end());
    auto app = launch_with(c.env.empty() ? "app" : "app-with-libraries", env, {{}, {{STDERR_FILENO, pipe->write_end.get()}}});
    ASSERT_TRUE(shows(*app, kSignedOut)) << log_text();
    ASSERT_TRUE(press(*app, kSignInButton)) << log_text();
    ASSERT_TRUE(shows(*app, kJoined)) << session->browser_log() << log_text();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait_for_exit(kWait), 0) << log_text();
    EXPECT_FALSE(std::filesystem::exists(socket_file()));

    // The file has every line, in order, up to the last one the end wrote.
    const std::string logs = log_text();
    std::size_t at = 0;
    for (const char* line : {"Desktop Plyx tracing initialized operation=\"diagnostics_init\"",
                             "Single-instance socket bound operation=\"single_instance_bind\"",
                             "Joined platform waitlist operation=\"platform_waitlist_join\"",
                             "Quit requested by a signal operation=\"quit_signal\" signal=\"SIGTERM\""}) {
      SCOPED_TRACE(line);
      const auto found = logs.find(line, at);
      ASSERT_NE(found, std::string::npos) << logs;
      at = found;
    }
    // The browser got the standard error the program was started with, as
    // it was: the same pipe, and writes to it wait for its reader.
    struct stat pipe_info {};
    ASSERT_EQ(::fstat(pipe->write_end.get(), &pipe_info), 0);
    EXPECT_EQ(read_text_file(browser_stderr),
              std::to_string(pipe_info.st_dev) + ":" + std::to_string(pipe_info.st_ino) + " blocking\n");
  }
}

TEST_F(EndToEndTest, QuittingWhileARequestWaitsOnASilentServiceEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  const std::string token = seed("e2e-seed-51e47c0a2d");
  struct Case {
    const char* name;
    int silent_port;       // the service that takes the request and never answers
    bool website_answers;  // else the API does
  };
  for (const Case& c : {Case{"the saved-session check, on the website", 5173, false},
                        Case{"the account-status call, on the API", 50051, true}}) {
    SCOPED_TRACE(c.name);
    if (c.website_answers) {
      standin.stop_api();
      ASSERT_NO_FATAL_FAILURE(start_website());
    } else {
      ASSERT_NO_FATAL_FAILURE(start_api());
    }
    SilentListener silent(c.silent_port);
    ASSERT_TRUE(silent.bound());
    for (const End end : kEnds) {
      SCOPED_TRACE(end_name(end));
      const std::size_t before = silent.requests();
      auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", token}});
      ASSERT_TRUE(wait_until([&] { return silent.requests() > before; }, kWait)) << app->err();
      ASSERT_TRUE(shows(*app, kCloseButton));
      ASSERT_NO_FATAL_FAILURE(end_while_busy(*app, end));
    }
  }
}

TEST_F(EndToEndTest, QuittingWhileTheSignInWaitsForTheBrowserEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  // No website: the browser finds nothing there, and the sign-in waits for a
  // callback that never comes.
  for (const End end : kEnds) {
    SCOPED_TRACE(end_name(end));
    auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
    ASSERT_TRUE(press(*app, kSignInButton));
    ASSERT_TRUE(wait_until([&] { return session->browser_log().find("/auth/sign-in") != std::string::npos; }, kWait))
        << app->err();
    ASSERT_NO_FATAL_FAILURE(end_while_busy(*app, end));
    std::filesystem::remove(session->dir() + "/browser.log");
  }
}

// Whether the desktop's keyring prompter shows a window on `display`.
bool prompt_window_shown(const std::string& display) {
  const std::string command = "DISPLAY=" + display + " xdotool search --onlyvisible --class gcr-prompter 2>/dev/null";
  FILE* search = ::popen(command.c_str(), "r");
  if (search == nullptr) return false;
  char line[64];
  const bool found = std::fgets(line, sizeof line, search) != nullptr;
  ::pclose(search);
  return found;
}

TEST_F(EndToEndTest, QuittingWhileTheKeyringAsksToBeUnlockedEndsAtOnceAndLeavesTheKeyringRunning) {
  ASSERT_NO_FATAL_FAILURE(sign_in_once_with_the_desktop_keyring("sign-in"));
  // Locked, so that the next start's check asks the user to unlock it. One
  // quit a desktop: GNOME Keyring's state is not to be trusted after a client
  // left in the middle of its unlock prompt.
  const std::string lock = "DBUS_SESSION_BUS_ADDRESS='" + session->bus_address() +
                           "' gdbus call --session --dest org.freedesktop.secrets --object-path "
                           "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                           "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null";
  ASSERT_EQ(std::system(lock.c_str()), 0);
  auto app = launch("locked", {});
  ASSERT_TRUE(wait_until([&] { return prompt_window_shown(session->display()); }, kWait))
      << app->err() << "\nthe desktop's log:\n" << session->bus_log();
  ASSERT_NO_FATAL_FAILURE(end_while_busy(*app, End::CloseButton));
  // GNOME Keyring aborts when its unlock prompt is dismissed while shown,
  // so the prompt is the user's to answer (or the daemon's to take away
  // once it sees the program gone); here the user declines what is left.
  EXPECT_EQ(session->bus_log().find("Bail out"), std::string::npos) << session->bus_log();
  const std::string decline = "DISPLAY=" + session->display() +
                              " xdotool search --onlyvisible --class gcr-prompter windowfocus --sync key Escape";
  if (prompt_window_shown(session->display())) (void)std::system(decline.c_str());
  EXPECT_TRUE(wait_until([&] { return !prompt_window_shown(session->display()); }, kWait));
  EXPECT_EQ(session->bus_log().find("Bail out"), std::string::npos) << session->bus_log();
}

TEST_F(EndToEndTest, ALaunchRightAfterClosingTheWindowMidSignInOpensAWindowOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  auto first = launch("first", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
  ASSERT_TRUE(press(*first, kSignInButton));
  ASSERT_TRUE(wait_until([&] { return session->browser_log().find("/auth/sign-in") != std::string::npos; }, kWait));
  ASSERT_TRUE(press(*first, kCloseButton));
  // The window is gone as far as the desktop can tell: from here on a launch
  // is the user's new start, not a ping to the copy that is ending.
  auto reader = atspi::AtspiReader::connect(session->accessibility_bus_address());
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(wait_until(
      [&] {
        auto app = reader->wait_for_application(first->pid(), 0ms);
        if (!app) return true;
        auto tree = reader->read_tree(*app);
        return !tree || !has_name(*tree, kCloseButton);
      },
      kWait));
  auto second = launch("second", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
  EXPECT_EQ(first->wait_for_exit(kWait), 0) << first->err();
  ASSERT_TRUE(shows(*second, kSignedOut)) << second->err();
  EXPECT_EQ(second->err().find("Another Quillset instance is running"), std::string::npos) << second->err();
  close_and_expect_clean_exit(*second);
}

// Holds one thread of a child still (a ptrace stop) while the others run:
// the UI thread of a copy that is busy or starved for as long as a test needs.
class HeldThread {
 public:
  explicit HeldThread(pid_t tid) : m_tid(tid) {
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return;
    int status = 0;
    m_held = ::waitpid(tid, &status, __WALL) == tid && WIFSTOPPED(status);
  }
  ~HeldThread() { release(); }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

  bool held() const { return m_held; }
  void release() {
    if (m_tid > 0) (void)::ptrace(PTRACE_DETACH, m_tid, nullptr, nullptr);
    m_tid = -1;
  }

 private:
  pid_t m_tid = -1;
  bool m_held = false;
};

// A copy whose UI thread cannot run (held still here: a busy or starved loop
// at its worst) steps down the moment the quit signal arrives, so a launch
// from then on opens a window of its own. How soon that is on a starved core
// is the README's figure, not this test's.
TEST_F(EndToEndTest, ACopyWhoseUiThreadCannotRunStepsDownWhenTheQuitSignalArrives) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  ASSERT_NO_FATAL_FAILURE(start_website());
  ASSERT_NO_FATAL_FAILURE(start_api());
  const std::string token = seed("e2e-seed-0c6d93f1a4");
  // The start-up check waits on the website, its spinner turning.
  standin.hold_website("/api/auth/get-session");
  auto first = launch("first", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"QUILLSET_PLYX_SESSION_TOKEN", token}});
  ASSERT_TRUE(wait_until([&] { return standin.website_requests_taken("/api/auth/get-session") > 0; }, kWait))
      << first->err();
  ASSERT_TRUE(shows(*first, kCloseButton));
  ASSERT_TRUE(std::filesystem::exists(socket_file()));

  HeldThread ui_thread(first->pid());  // the main thread's id is the process's
  ASSERT_TRUE(ui_thread.held());
  ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(socket_file()); }, kWait))
      << "the copy stepped down only once its UI thread ran";
  auto second = launch("second", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
  EXPECT_TRUE(wait_until(
      [&] {
        return second->err().find("Single-instance socket bound") != std::string::npos ||
               second->wait_for_exit(0ms) != -2;
      },
      kWait));
  EXPECT_EQ(second->err().find("Another Quillset instance is running"), std::string::npos) << second->err();
  EXPECT_NE(second->err().find("Single-instance socket bound"), std::string::npos) << second->err();

  ui_thread.release();
  EXPECT_EQ(first->wait_for_exit(kWait), 0) << first->err();
  ASSERT_TRUE(shows(*second, kSignedOut)) << second->err();
  close_and_expect_clean_exit(*second);
}

TEST_F(EndToEndTest, AQuitSignalBeforeTheWindowEndsTheProgramBeforeAnyWindowIsMapped) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  const int core = shared_core();
  BusyLoop busy(core);
  ASSERT_TRUE(busy.running());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MapWatcher windows(session->display());
    ASSERT_TRUE(windows.connected());
    auto app = launch("app-" + std::to_string(round), {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}});
    ASSERT_TRUE(wait_until([&] { return app->err().find("Single-instance socket bound") != std::string::npos; }, kWait))
        << app->err();
    // Starved from here, long before its window: at nice 19 on the busy core.
    // Twice, for a thread that an unstarved one started meanwhile.
    ASSERT_TRUE(starve(app->pid(), core));
    ASSERT_TRUE(starve(app->pid(), core));
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait_for_exit(kWait), 0) << app->err();
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
    EXPECT_NE(app->err().find("Quit requested by a signal operation=\"quit_signal\" signal=\"SIGTERM\""),
              std::string::npos)
        << app->err();
    EXPECT_EQ(windows.mapped(), 0);
  }
}

// Whether the process ignores the signal: its SigIgn mask, as the kernel
// holds it (an ignored signal is dropped when it is sent).
bool ignores(pid_t pid, int signal) {
  std::istringstream status(read_text_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
  }
  return false;
}

TEST_F(EndToEndTest, ASignalTheProgramWasStartedWithIgnoredStaysIgnored) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  // nohup leaves SIGHUP ignored, a non-interactive shell's background job SIGINT.
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    SCOPED_TRACE(name);
    auto app = launch_with(name, program_environment({{"QUILLSET_PLYX_KEYRING_STORE", "mock"}}), {{signal}, {}});
    // Shown, so the quit signals' handlers are in place.
    ASSERT_TRUE(shows(*app, kSignedOut));
    ASSERT_TRUE(ignores(app->pid(), signal));
    ASSERT_EQ(::kill(app->pid(), signal), 0);
    EXPECT_TRUE(shows(*app, kSignedOut)) << "the window still answers";
    close_and_expect_clean_exit(*app);
    EXPECT_EQ(log_text().find("Quit requested by a signal"), std::string::npos) << log_text();
  }
}

TEST_F(EndToEndTest, AFailureDuringStartUpEndsWithStatus101AndRemovesTheSocket) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(DesktopSession::Keyring::None));
  // No X server answers on this display, so the window cannot be opened.
  auto app = launch("app", {{"QUILLSET_PLYX_KEYRING_STORE", "mock"}, {"DISPLAY", ":65000"}});

  EXPECT_EQ(app->wait_for_exit(kWait), 101) << app->err();
  const std::string err = app->err();
  EXPECT_NE(err.find("Failed to open platform waitlist window: NoDisplay { display: Some(\":65000\")"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(at "), std::string::npos) << "the source location is missing: " << err;
  EXPECT_NE(log_text().find("Single-instance socket bound"), std::string::npos) << log_text();
  EXPECT_FALSE(std::filesystem::exists(socket_file()));
}

}  // namespace
}  // namespace quillset_desktop::e2e
