#pragma once
// Runs a program of the build as a real process with an environment of the
// test's choosing (nothing inherited but the suite's sanitizer settings), and
// collects its output and status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quillset/base/testing/environment.h"
#include "quillset/base/testing/temp_dir.h"

namespace quillset_desktop::testing {

// The environment block a spawned child gets: `env` and the suite's
// sanitizer settings, nothing else.
class SpawnEnvironment {
 public:
  explicit SpawnEnvironment(std::map<std::string, std::string> env) {
    quillset::testing::add_sanitizer_options(env);
    for (const auto& [name, value] : env) m_entries.push_back(name + "=" + value);
    for (auto& entry : m_entries) m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
  }
  SpawnEnvironment(const SpawnEnvironment&) = delete;
  SpawnEnvironment& operator=(const SpawnEnvironment&) = delete;

  char* const* envp() const { return m_pointers.data(); }

 private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
};

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// A child whose standard output the test reads line by line while it runs.
// Its standard input is /dev/null, or `stdin_fd` when one is given.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, int stdin_fd = -1) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (stdin_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const SpawnEnvironment environment(env);
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environment.envp()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    m_out = out_pipe[0];
    m_err = err_pipe[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      (void)wait();
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }

  pid_t pid() const { return m_pid; }

  // The next line of standard output without its "\n"; empty once it closed.
  std::string read_line() {
    for (;;) {
      const auto newline = m_out_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_out_buffer.substr(0, newline);
        m_out_buffer.erase(0, newline + 1);
        return line;
      }
      char buffer[512];
      const ssize_t n = ::read(m_out, buffer, sizeof buffer);
      if (n <= 0) return std::exchange(m_out_buffer, {});
      m_out_buffer.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Reads both outputs to their end and waits for the exit.
  ProcessResult finish() {
    ProcessResult result;
    result.out = std::exchange(m_out_buffer, {});
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
      if (::poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          fds[i].fd = -1;
          --open_count;
        } else {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    result.exit_status = wait();
    return result;
  }

 private:
  int wait() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::string m_out_buffer;
};

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  Child child(program, args, env);
  return child.finish();
}

using quillset::testing::TempDir;

}  // namespace quillset_desktop::testing
