#include "quillset/logging/rolling_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quillset/base/text.h"
#include "quillset/logging/fd_writer.h"

namespace quillset::logging {
namespace {

// The lines may hold the signed-in user's e-mail address: ours alone.
constexpr mode_t kLogFileMode = 0600;

std::string errno_text(int error) { return std::system_category().message(error); }

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::chrono::system_clock::time_point now_of(const RollingFileSettings& settings) {
  return settings.clock ? settings.clock() : std::chrono::system_clock::now();
}

// Pruning trouble cannot go through the logging facility (it is the thing
// failing), so it goes straight to standard error.
void report(const std::string& text) {
  (void)write_all_no_sigpipe(STDERR_FILENO, "quillset logging: " + text + "\n");
}

struct Candidate {
  std::string name;
  statx_timestamp born;
};

bool born_before(const Candidate& a, const Candidate& b) {
  if (a.born.tv_sec != b.born.tv_sec) return a.born.tv_sec < b.born.tv_sec;
  return a.born.tv_nsec < b.born.tv_nsec;
}

// Leaves room for the day's file: deletes the oldest of our files until
// max_files - 1 remain.
void prune(const RollingFileSettings& settings) {
  DIR* dir = ::opendir(settings.directory.c_str());
  if (dir == nullptr) {
    report(fmt::format("cannot list log directory {}: {}", settings.directory, errno_text(errno)));
    return;
  }
  const int dir_fd = ::dirfd(dir);
  std::vector<Candidate> candidates;
  int list_error = 0;
  for (;;) {
    // readdir reports a failure only through errno and leaves it untouched
    // at the end, so errno must be cleared before every call: a failed
    // statx of an entry that vanished meanwhile would otherwise pass for a
    // failed listing.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      list_error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (!name.starts_with(settings.prefix) || !quillset::text::is_valid_utf8(name)) continue;
    struct statx info {};
    // An entry whose metadata cannot be read (gone already) is no candidate.
    if (::statx(dir_fd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) != 0) continue;
    if ((info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode)) continue;
    if ((info.stx_mask & STATX_BTIME) == 0) continue;
    candidates.push_back({std::string(name), info.stx_btime});
  }
  if (list_error != 0) {
    report(fmt::format("cannot list log directory {}: {}", settings.directory, errno_text(list_error)));
    ::closedir(dir);
    return;
  }
  const std::size_t keep = settings.max_files > 0 ? settings.max_files - 1 : 0;
  if (settings.max_files > 0 && candidates.size() >= settings.max_files) {
    std::sort(candidates.begin(), candidates.end(), born_before);
    const std::size_t excess = candidates.size() - keep;
    for (std::size_t i = 0; i < excess; ++i) {
      if (::unlinkat(dir_fd, candidates[i].name.c_str(), 0) != 0) {
        report(fmt::format("cannot delete old log file {}: {}", join(settings.directory, candidates[i].name),
                           errno_text(errno)));
      }
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string daily_log_file_name(std::string_view prefix, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const year_month_day date{floor<days>(time)};
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

quillset::Result<RollingFileWriter, std::string> RollingFileWriter::open(RollingFileSettings settings) {
  prune(settings);
  const auto now = now_of(settings);
  std::string path = join(settings.directory, daily_log_file_name(settings.prefix, now));
  quillset::UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode));
  if (!file) return quillset::Unexpected(fmt::format("cannot open log file {}: {}", path, errno_text(errno)));
  const auto day = std::chrono::floor<std::chrono::days>(now);
  return RollingFileWriter(std::move(settings), std::move(file), std::move(path), day);
}

RollingFileWriter::RollingFileWriter(RollingFileSettings settings, quillset::UniqueFd file, std::string path,
                                     std::chrono::sys_days day)
    : m_settings(std::move(settings)), m_file(std::move(file)), m_path(std::move(path)), m_day(day) {}

void RollingFileWriter::write(std::string_view line) {
  const auto now = now_of(m_settings);
  const auto day = std::chrono::floor<std::chrono::days>(now);
  if (day != m_day) {
    prune(m_settings);
    std::string path = join(m_settings.directory, daily_log_file_name(m_settings.prefix, now));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) {
      m_file.reset(fd);
      m_path = std::move(path);
    } else {
      report(fmt::format("cannot open log file {}: {}", path, errno_text(errno)));
    }
    // A failed switch is tried again tomorrow, not at every line.
    m_day = day;
  }
  while (!line.empty()) {
    const ssize_t written = ::write(m_file.get(), line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk loses the line; the program goes on
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quillset::logging
