/*
 * Tests for the daily rolling log writer: files are named after the UTC date, a writer opened
 * again appends, the first write after midnight switches files, and opening prunes the prefix's
 * oldest files by birth time. `FixedClock` supplies the time the writer reads, so tests move it by
 * hand. The `statx` override makes a file disappear mid-listing to show the pruning skips it.
 * `CapturedStderr` checks that the skip prints nothing. The tests show that opening leaves seven
 * of the prefix's existing files and then opens the day's file, so a day's file already present
 * counts among the seven.
 */
#include "quillset/base/testing/read_file.h"
#include "quillset/logging/rolling_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "quillset/base/testing/temp_dir.h"
#include "quillset/base/unique_fd.h"

// A log file that vanishes between the directory listing and the read of
// its metadata (another copy pruning at the same moment, a user cleaning up):
// the test binary's own statx takes precedence over the C library's, and
// removes any entry whose name ends in ".vanishing" just before reading it.
extern "C" int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buffer) noexcept {
  // The unlink happens before the real call, so the `statx` that follows fails as it would for a
  // file removed by someone else between listing and reading.
  if (std::string_view(path).ends_with(".vanishing")) (void)::unlinkat(dirfd, path, 0);
  // Every other path goes straight to the kernel through the raw system call, since calling
  // `statx` by name here would recurse into this override.
  return static_cast<int>(::syscall(SYS_statx, dirfd, path, flags, mask, buffer));
}

namespace {

namespace fs = std::filesystem;
using namespace quillset::logging;
using quillset::testing::TempDir;
using std::chrono::sys_days;

// Only files whose names are this prefix, a dot and a date count as the writer's own; names that
// merely contain it are left alone.
constexpr const char* kPrefix = "quillset-desktop.log";

using quillset::testing::read_file;

// Returns bare file names, not paths, so they compare directly against the names the tests build.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Birth times come from the file system's coarse clock: space the files out
// so that their order is unambiguous.
void create_in_order(const TempDir& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::ofstream(dir / name) << "old\n";
    // Without the gap, two files could share a birth time and the oldest-first order the pruning
    // tests expect would be undefined.
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
}

struct FixedClock {
  std::chrono::system_clock::time_point now;
  WallClock clock() {
    // The callable reads `now` through `this`, so advancing `now` moves the writer's time, and the
    // `FixedClock` must outlive any writer given it.
    return [this] { return now; };
  }
};

TEST(RollingFile, DayFileNameByUtcDate) {
  const auto just_before_midnight = sys_days{std::chrono::year{2026} / 3 / 9} + std::chrono::hours{23} +
                                    std::chrono::minutes{59} + std::chrono::seconds{59};
  // 23:59:59 on 2026-03-09 still names that day; one second later the date, and so the name,
  // becomes 2026-03-10.
  EXPECT_EQ(daily_log_file_name(kPrefix, just_before_midnight), "quillset-desktop.log.2026-03-09");
  EXPECT_EQ(daily_log_file_name(kPrefix, just_before_midnight + std::chrono::seconds{1}),
            "quillset-desktop.log.2026-03-10");
}

TEST(RollingFile, AppendsOnASecondStart) {
  TempDir dir;
  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 15}};
  {
    auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
    ASSERT_TRUE(writer) << writer.error();
    writer->write("first\n");
  }
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  ASSERT_TRUE(writer) << writer.error();
  writer->write("second\n");
  EXPECT_EQ(writer->current_path(), dir / "quillset-desktop.log.2026-12-15");
  EXPECT_EQ(read_file(dir / "quillset-desktop.log.2026-12-15"), "first\nsecond\n");
}

TEST(RollingFile, SwitchesAtTheFirstLineAfterMidnight) {
  TempDir dir;
  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 31} + std::chrono::hours{23}};
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  ASSERT_TRUE(writer) << writer.error();
  writer->write("old year\n");
  clock.now += std::chrono::hours{1};
  writer->write("new year\n");
  EXPECT_EQ(read_file(dir / "quillset-desktop.log.2026-12-31"), "old year\n");
  EXPECT_EQ(read_file(dir / "quillset-desktop.log.2027-01-01"), "new year\n");
}

// Ten old files plus the day's would make eleven against a limit of eight, so the three born first
// are removed.
TEST(RollingFile, PrunesTheOldestUntilTheDaysFileMakesEight) {
  TempDir dir;
  std::vector<std::string> old;
  for (int day = 1; day <= 10; ++day) old.push_back(std::string(kPrefix) + ".2026-11-" + (day < 10 ? "0" : "") + std::to_string(day));
  // Creation order, not the names, decides: the newest-named file is born first.
  std::swap(old.front(), old.back());
  // After the swap the birth order is day 10, then days 2 to 9, then day 1, so `old[0..2]` (days
  // 10, 2, 3) are the ones expected to go.
  create_in_order(dir, old);
  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 15}};
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  ASSERT_TRUE(writer) << writer.error();
  const auto names = names_in(dir.path());
  EXPECT_EQ(names.size(), 8U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(names.count(old[i]), 0U) << old[i];
  for (std::size_t i = 3; i < old.size(); ++i) EXPECT_EQ(names.count(old[i]), 1U) << old[i];
  EXPECT_EQ(names.count("quillset-desktop.log.2026-12-15"), 1U);
}

TEST(RollingFile, SecondStartWithTheDaysFileAmongEight) {
  TempDir dir;
  std::vector<std::string> files;
  for (int day = 8; day <= 14; ++day) files.push_back(std::string(kPrefix) + ".2026-12-" + (day < 10 ? "0" : "") + std::to_string(day));
  files.push_back(std::string(kPrefix) + ".2026-12-15");
  create_in_order(dir, files);
  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 15}};
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  ASSERT_TRUE(writer) << writer.error();
  writer->write("again\n");
  const auto names = names_in(dir.path());
  // Eight files are present, the day's among them; pruning to seven drops 12-08 (born first) and
  // keeps the day's file, which is then appended to rather than recreated.
  EXPECT_EQ(names.size(), 7U);
  EXPECT_EQ(names.count(files.front()), 0U);
  EXPECT_EQ(read_file(dir / "quillset-desktop.log.2026-12-15"), "old\nagain\n");
}

TEST(RollingFile, NeverTouchesOtherNamesDirectoriesOrLinks) {
  TempDir dir;
  // Born first, so they would be the first to go if they counted.
  fs::create_directory(dir / "quillset-desktop.log.dir");
  fs::create_symlink("/nonexistent", dir / "quillset-desktop.log.dangling");
  std::ofstream(dir / "notes.txt") << "keep\n";
  std::ofstream(dir / "old-quillset-desktop.log.2026-01-01") << "keep\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  std::vector<std::string> ours;
  for (int day = 1; day <= 9; ++day) ours.push_back(std::string(kPrefix) + ".2026-10-0" + std::to_string(day));
  create_in_order(dir, ours);
  // Created after the regular files, so a link counted by its own birth time would not be oldest;
  // it must survive simply because it is a link.
  fs::create_symlink(dir / ours.back(), dir / "quillset-desktop.log.link");

  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 15}};
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  ASSERT_TRUE(writer) << writer.error();
  const auto names = names_in(dir.path());
  for (const char* kept : {"quillset-desktop.log.dir", "quillset-desktop.log.dangling", "notes.txt",
                           "old-quillset-desktop.log.2026-01-01", "quillset-desktop.log.link"}) {
    EXPECT_EQ(names.count(kept), 1U) << kept;
  }
  // Nine of ours: the two oldest go so that seven remain beside the day's file.
  EXPECT_EQ(names.count(ours[0]), 0U);
  EXPECT_EQ(names.count(ours[1]), 0U);
  for (std::size_t i = 2; i < ours.size(); ++i) EXPECT_EQ(names.count(ours[i]), 1U) << ours[i];
}

// Standard error of this process, sent to a file while alive.
class CapturedStderr {
 public:
  // `m_file` is declared before `m_saved`, so the temporary directory exists before the
  // constructor body opens the capture file. The opened descriptor closes at the end of the body,
  // while fd 2 keeps the file open.
  CapturedStderr() : m_saved(::dup(STDERR_FILENO)) {
    const quillset::UniqueFd file(::open(m_file.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(file.get(), STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    // Restoring first points fd 2 back at the real stderr, so nothing written later lands in the
    // text being read.
    restore();
    return read_file(m_file.path());
  }

 private:
  struct File {
    TempDir dir;
    std::string path() const { return dir / "stderr"; }
  };
  void restore() {
    // A second `restore` (from `text` and then the destructor) finds `m_saved` empty and does
    // nothing.
    if (!m_saved) return;
    ::dup2(m_saved.get(), STDERR_FILENO);
    m_saved.reset();
  }
  File m_file;
  quillset::UniqueFd m_saved;
};

TEST(RollingFile, AnEntryThatVanishesWhileListedIsSkippedAndTheRestPruned) {
  TempDir dir;
  // Born first: were it still counted, it would be the first to go.
  std::vector<std::string> names{std::string(kPrefix) + ".2026-11-00.vanishing"};
  for (int day = 1; day <= 10; ++day) names.push_back(std::string(kPrefix) + ".2026-11-" + (day < 10 ? "0" : "") + std::to_string(day));
  create_in_order(dir, names);
  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 15}};
  CapturedStderr err;
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  ASSERT_TRUE(writer) << writer.error();
  EXPECT_EQ(err.text(), "");
  const auto left = names_in(dir.path());
  EXPECT_EQ(left.size(), 8U);
  // Eleven entries were listed; the vanishing one disappears and ten remain. Pruning to seven
  // removes days 1 to 3, and adding the day's file gives eight.
  EXPECT_EQ(left.count(names[0]), 0U);
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(left.count(names[i]), 0U) << names[i];
  for (std::size_t i = 4; i < names.size(); ++i) EXPECT_EQ(left.count(names[i]), 1U) << names[i];
}

TEST(RollingFile, FilesAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With a zero umask the process adds no restriction, so 0600 can only come from the mode the
  // writer itself asks for.
  const mode_t saved_umask = ::umask(0);
  FixedClock clock{sys_days{std::chrono::year{2026} / 12 / 31} + std::chrono::hours{23}};
  auto writer = RollingFileWriter::open({dir.path(), kPrefix, 8, clock.clock()});
  const auto mode_of = [](const std::string& path) {
    struct stat info {};
    // Masking with 07777 keeps permission and special bits only; a failed `stat` yields a value
    // outside that range, which can never equal 0600.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000000;
  };
  struct Case {
    const char* name;
    std::chrono::hours advance;
    std::string file;
  };
  const Case cases[] = {
      {"opened", std::chrono::hours{0}, "quillset-desktop.log.2026-12-31"},
      {"switched to at midnight", std::chrono::hours{1}, "quillset-desktop.log.2027-01-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writer) << writer.error();
    clock.now += c.advance;
    writer->write("line\n");
    EXPECT_EQ(writer->current_path(), dir / c.file);
    EXPECT_EQ(mode_of(dir / c.file), 0600U);
  }
  ::umask(saved_umask);
}

TEST(RollingFile, OpenFailsWhenTheFileCannotBeCreated) {
  TempDir dir;
  // The directory does not exist, so creating the day's file fails and `open` returns an error
  // instead of a writer.
  auto writer = RollingFileWriter::open({dir / "missing", kPrefix, 8, {}});
  ASSERT_FALSE(writer);
  // The message names the path up to the prefix's trailing dot and includes the system's text for
  // the failing errno.
  EXPECT_NE(writer.error().find(dir / "missing/quillset-desktop.log."), std::string::npos) << writer.error();
  EXPECT_NE(writer.error().find("No such file or directory"), std::string::npos) << writer.error();
}

}  // namespace
