#pragma once
// A log file that follows the UTC date: "<prefix>.YYYY-MM-DD" in one
// directory, appended to, switching to the next day's file at the first line
// written after midnight. Opening and every switch first prune the directory,
// so that with the day's file at most `max_files` of ours remain: regular
// files whose name begins with the prefix, oldest by creation (birth) time
// deleted first. Other names, directories and symbolic links are never touched;
// an entry that vanishes while the directory is read is skipped. The files
// are created readable and writable by their owner only (0600).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/base/unique_fd.h"

namespace quillset::logging {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct RollingFileSettings {
  std::string directory;
  std::string prefix;
  std::size_t max_files = 0;
  // Where "now" comes from; the system clock when empty.
  WallClock clock;
};

class RollingFileWriter {
 public:
  // Prunes, then opens (creating when missing) the file of the current UTC
  // date. The error text names the file and the system error.
  [[nodiscard]] static quillset::Result<RollingFileWriter, std::string> open(RollingFileSettings settings);

  RollingFileWriter(RollingFileWriter&& other) noexcept = default;
  RollingFileWriter& operator=(RollingFileWriter&& other) noexcept = default;

  // Appends `line` to the day's file, switching files first when the UTC date
  // has changed since the last line. A switch that fails keeps the old file.
  void write(std::string_view line);

  // The path of the file lines currently go to.
  const std::string& current_path() const noexcept { return m_path; }

 private:
  RollingFileWriter(RollingFileSettings settings, quillset::UniqueFd file, std::string path, std::chrono::sys_days day);

  RollingFileSettings m_settings;
  quillset::UniqueFd m_file;
  std::string m_path;
  std::chrono::sys_days m_day;
};

// "<prefix>.YYYY-MM-DD" for the UTC date of `time`.
std::string daily_log_file_name(std::string_view prefix, std::chrono::system_clock::time_point time);

}  // namespace quillset::logging
