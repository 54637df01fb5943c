/*
 * Tests the program's logging setup in two layers: pure functions first (filter choice from two
 * environment variables, the debug event feed ring, the user_event visitor, path display), then
 * init_logging inside a real child process. The process tests run the DIAGNOSTICS_PROBE binary
 * with a fresh temporary directory per test, putting the settings path there so that the log
 * directory becomes a "logs" folder beside it. They then read the child's standard error, its
 * standard output (the feed, one text a line) and the day file it wrote. Runs within one test
 * share that directory, so they share the day file.
 */
#include "quillset/base/testing/read_file.h"
#include "debug/diagnostics.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/subprocess.h"
#include "quillset/logging/rolling_file.h"

namespace {

namespace diagnostics = quillset_desktop::debug::diagnostics;
using diagnostics::FilterSource;
using quillset_desktop::EnvSnapshot;
using quillset_desktop::testing::run_process;
using quillset_desktop::testing::TempDir;

// Written out, not taken from the program: this is the default README gives,
// and the initialisation event must show exactly these four directives.
const std::string kDefault = "quillset_desktop=debug,gui=warn,gui::window::a11y=error,atspi=warn";

// Each case fixes the environment and the filter, source and refused variable expected back.
// QUILLSET_PLYX_LOG beats QUILLSET_LOG, and a value that is blank or not UTF-8 counts as unset and
// falls through. A value that is set but refused does not fall through: the result is the default,
// with rejected naming that variable.
TEST(SelectLogFilter, ChoiceOverTheTwoVariables) {
  struct Case {
    const char* name;
    EnvSnapshot env;
    std::string filter;
    FilterSource source;
    std::optional<std::string> rejected_env;
  };
  // Example: PLYX_LOG "quillset_desktop=loud" with QUILLSET_LOG "info" is refused, so the filter
  // is kDefault, not "info", and rejected->env is "QUILLSET_PLYX_LOG".
  const Case cases[] = {
      {"neither set", {}, kDefault, FilterSource::Default, {}},
      {"program variable", {{"QUILLSET_PLYX_LOG", "quillset_desktop=info"}}, "quillset_desktop=info",
       FilterSource::QuillsetPlyxLog, {}},
      {"program variable beats generic", {{"QUILLSET_PLYX_LOG", "gui=debug"}, {"QUILLSET_LOG", "info"}},
       "gui=debug", FilterSource::QuillsetPlyxLog, {}},
      {"blank program variable falls to generic", {{"QUILLSET_PLYX_LOG", " \t\xE3\x80\x80"}, {"QUILLSET_LOG", "info"}},
       "info", FilterSource::StandardLog, {}},
      {"not UTF-8 counts as unset", {{"QUILLSET_PLYX_LOG", "\xff"}, {"QUILLSET_LOG", "warn"}}, "warn",
       FilterSource::StandardLog, {}},
      {"refused program variable does not fall to generic",
       {{"QUILLSET_PLYX_LOG", "quillset_desktop=loud"}, {"QUILLSET_LOG", "info"}}, kDefault, FilterSource::Default,
       "QUILLSET_PLYX_LOG"},
      {"refused generic variable", {{"QUILLSET_LOG", "nonsense here"}}, kDefault, FilterSource::Default,
       "QUILLSET_LOG"},
      {"one bad directive refuses all", {{"QUILLSET_PLYX_LOG", "quillset_desktop=info,gui=???"}}, kDefault,
       FilterSource::Default, "QUILLSET_PLYX_LOG"},
      {"blanks kept in the text", {{"QUILLSET_PLYX_LOG", " quillset_desktop=info , gui=warn "}},
       " quillset_desktop=info , gui=warn ", FilterSource::QuillsetPlyxLog, {}},
      {"both blank", {{"QUILLSET_PLYX_LOG", " "}, {"QUILLSET_LOG", ""}}, kDefault, FilterSource::Default, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selection = diagnostics::choose_log_filter(c.env);
    EXPECT_EQ(selection.filter, c.filter);
    EXPECT_EQ(selection.source, c.source);
    // ASSERT rather than EXPECT, so *c.rejected_env below is only read when both sides hold a
    // value.
    ASSERT_EQ(selection.rejected.has_value(), c.rejected_env.has_value());
    if (selection.rejected) {
      EXPECT_EQ(selection.rejected->env, *c.rejected_env);
    }
  }
}

// Calls select_log_filter directly. The StandardLog source makes the refused record name
// QUILLSET_LOG, the value keeps its blanks untrimmed, and the error quotes the first bad directive
// "b=loud", not the later "c=worse".
TEST(SelectLogFilter, RefusalKeepsTheValueAsReadAndTheFirstError) {
  const auto selection = diagnostics::select_log_filter(" a=info, b=loud ,c=worse", FilterSource::StandardLog);
  ASSERT_TRUE(selection.rejected);
  EXPECT_EQ(selection.rejected->env, "QUILLSET_LOG");
  EXPECT_EQ(selection.rejected->value, " a=info, b=loud ,c=worse");
  EXPECT_NE(selection.rejected->error.find("\"b=loud\""), std::string::npos) << selection.rejected->error;
}

// The feed holds 32 texts; the 33rd push drops "text 1", so the oldest left is "text 2", and the
// copy sees the same ring.
TEST(DebugEventFeed, KeepsTheLatest32InArrivalOrder) {
  diagnostics::DebugEventFeed feed;
  const auto shared = feed;  // handles share one ring
  for (int i = 1; i <= 33; ++i) diagnostics::push_debug_event(feed, "text " + std::to_string(i));
  const auto texts = shared.texts();
  ASSERT_EQ(texts.size(), 32U);
  EXPECT_EQ(texts.front(), "text 2");
  EXPECT_EQ(texts.back(), "text 33");
}

TEST(DebugEventFeed, VisitorTakesTheLastUserEventOfAnyKind) {
  using quillset::logging::Field;
  using quillset::logging::ValueKind;
  // Two user_event fields of different kinds; the visitor returns the last one, "shown", whatever
  // its kind.
  const Field fields[] = {
      {"operation", ValueKind::String, "x"},
      {"user_event", ValueKind::String, "first"},
      {"user_event", ValueKind::Display, "shown"},
  };
  const quillset::logging::Event event{quillset::logging::Level::Info, "t", "m", fields, std::size(fields)};
  EXPECT_EQ(diagnostics::user_event_visitor(event), "shown");
  // A field count of 1 shows the event only the operation field, so there is no user_event to
  // return.
  const quillset::logging::Event none{quillset::logging::Level::Info, "t", "m", fields, 1};
  EXPECT_EQ(diagnostics::user_event_visitor(none), std::nullopt);
}

TEST(DisplayPath, ReplacesInvalidUtf8) {
  // The lone 0xff byte becomes the three-byte replacement sequence, while the valid two-byte
  // sequence before it is kept.
  EXPECT_EQ(diagnostics::detail::display_path("/home/\xc3\xa9t\xff/x"), "/home/\xc3\xa9t\xEF\xBF\xBD/x");
}

// ---- init_logging in a real process ----

using quillset::testing::read_file;

// Splits on '\n'; a trailing newline yields no empty last line, because getline fails at end of
// input.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines whose message (after "target: ") starts with `message`.
std::vector<std::string> with_message(const std::string& text, const std::string& message) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(text)) {
    // Matches ": " + message anywhere in the line, which relies on the target ending in ": " in
    // the log line format.
    if (line.find(": " + message) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string today_file(const std::string& log_dir) {
  // Today's file name, computed at call time from the prefix and the clock with the same daily
  // naming the logger uses.
  return log_dir + "/" + quillset::logging::daily_log_file_name("quillset-desktop.log", std::chrono::system_clock::now());
}

class InitLogging : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    // The settings path in the temp dir puts logs under m_dir/logs, and NO_COLOR keeps escape
    // codes out of stderr so lines compare as plain text; entries in `extra` replace these.
    std::map<std::string, std::string> vars{{"QUILLSET_PLYX_SETTINGS_PATH", m_dir / "settings.json"},
                                            {"NO_COLOR", "1"}};
    for (auto& [k, v] : extra) vars[k] = v;
    return vars;
  }
  std::string log_dir() const { return m_dir / "logs"; }

  TempDir m_dir;
};

TEST_F(InitLogging, DefaultFilterWritesTheInitEventToStderrAndTheDayFile) {
  const auto result = run_process(DIAGNOSTICS_PROBE, {}, env());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string expected_tail = " DEBUG quillset-desktop quillset_desktop::debug::diagnostics: Desktop Plyx tracing "
                                    "initialized operation=\"diagnostics_init\" filter=" + kDefault +
                                    " source=Default log_dir=" + log_dir() + " log_file_prefix=\"quillset-desktop.log\"";
  const auto err_lines = with_message(result.err, "Desktop Plyx tracing initialized");
  ASSERT_EQ(err_lines.size(), 1U) << result.err;
  // Only the text from " quillset_desktop::" on is compared, so whatever precedes the target is
  // left unchecked here.
  EXPECT_TRUE(err_lines[0].ends_with(expected_tail.substr(expected_tail.find(" quillset_desktop::"))))
      << err_lines[0];
  const std::string file = read_file(today_file(log_dir()));
  const auto file_lines = with_message(file, "Desktop Plyx tracing initialized");
  ASSERT_EQ(file_lines.size(), 1U) << file;
  // The file line must equal the stderr line in full, so both sinks write identical, uncoloured
  // text.
  EXPECT_EQ(file_lines[0], err_lines[0]);
  EXPECT_TRUE(with_message(result.err, "Desktop Plyx file logging unavailable").empty());
  EXPECT_TRUE(with_message(result.err, "Ignoring invalid tracing filter override").empty());
}

TEST_F(InitLogging, TheDayFileIsOwnerOnlyAndTheDirectoryFollowsTheUmask) {
  const auto mode_of = [](const std::string& path) {
    struct stat info {};
    // On stat failure this returns a bit outside 07777, so a missing path never matches an
    // expected mode.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000000;
  };
  struct Case {
    const char* name;
    mode_t umask;
    mode_t directory;
  };
  const Case cases[] = {
      {"umask 022", 022, 0755},
      {"umask 0", 0, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that each case creates the directory afresh under its own umask.
    std::filesystem::remove_all(log_dir());
    const mode_t saved = ::umask(c.umask);  // the probe inherits it
    const auto result = run_process(DIAGNOSTICS_PROBE, {}, env());
    ::umask(saved);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(mode_of(log_dir()), c.directory);
    // The directory mode is 0777 less the umask, but the day file is 0600 under both umasks.
    EXPECT_EQ(mode_of(today_file(log_dir())), 0600U);
  }
}

TEST_F(InitLogging, SecondStartAppendsToTheDayFile) {
  ASSERT_EQ(run_process(DIAGNOSTICS_PROBE, {}, env()).exit_status, 0);
  ASSERT_EQ(run_process(DIAGNOSTICS_PROBE, {}, env()).exit_status, 0);
  // Both runs write their init event to the same day file, so two copies show the file is appended
  // to, not truncated.
  EXPECT_EQ(with_message(read_file(today_file(log_dir())), "Desktop Plyx tracing initialized").size(), 2U);
}

TEST_F(InitLogging, RefusedOverrideIsWarnedLastAndTheDefaultRules) {
  // QUILLSET_LOG=off is never used: a refused program variable does not fall through to it.
  const auto result = run_process(DIAGNOSTICS_PROBE, {},
                                  env({{"QUILLSET_PLYX_LOG", "quillset_desktop=loud"}, {"QUILLSET_LOG", "off"}}));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto lines = lines_of(result.err);
  ASSERT_GE(lines.size(), 2U) << result.err;
  // The init event comes first and the warning second, so the warning is emitted after logging is
  // set up.
  EXPECT_NE(lines[0].find("Desktop Plyx tracing initialized"), std::string::npos) << result.err;
  EXPECT_NE(lines[0].find(" source=Default "), std::string::npos) << lines[0];
  const auto warning = with_message(result.err, "Ignoring invalid tracing filter override");
  ASSERT_EQ(warning.size(), 1U) << result.err;
  EXPECT_EQ(lines[1], warning[0]);
  EXPECT_NE(warning[0].find(" WARN "), std::string::npos);
  EXPECT_NE(warning[0].find("operation=\"diagnostics_filter\" env=\"QUILLSET_PLYX_LOG\" value=quillset_desktop=loud "
                            "error=invalid filter directive \"quillset_desktop=loud\": "),
            std::string::npos)
      << warning[0];
  // The warning ends with the filter actually in force, the default.
  EXPECT_TRUE(warning[0].ends_with(" fallback_filter=" + kDefault)) << warning[0];
}

TEST_F(InitLogging, WarningsOnlyOverrideHidesTheInitEvent) {
  // A warn-level filter hides the DEBUG-level init event and the probe's debug event.
  const auto result = run_process(DIAGNOSTICS_PROBE, {}, env({{"QUILLSET_LOG", "quillset_desktop=warn"}}));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(with_message(result.err, "Desktop Plyx tracing initialized").empty()) << result.err;
  EXPECT_TRUE(with_message(result.err, "Probe debug").empty()) << result.err;
}

TEST_F(InitLogging, LogDirectoryThatCannotBeCreated) {
  // A regular file named "file" makes creating m_dir/file/logs fail with "Not a directory".
  std::ofstream(m_dir / "file") << "not a directory\n";
  const auto result = run_process(DIAGNOSTICS_PROBE, {}, env({{"QUILLSET_PLYX_SETTINGS_PATH", m_dir / "file/s.json"}}));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto lines = lines_of(result.err);
  ASSERT_GE(lines.size(), 2U) << result.err;
  // Without a log directory, the init event ends after source=Default, with no log_dir or
  // log_file_prefix fields.
  EXPECT_TRUE(lines[0].ends_with("Desktop Plyx tracing initialized operation=\"diagnostics_init\" filter=" + kDefault +
                                 " source=Default"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("Desktop Plyx file logging unavailable operation=\"diagnostics_file_log_init\" "
                                 "error=failed to create " + m_dir.path() + "/file/logs: Not a directory"))
      << lines[1];
  // Standard error goes on.
  EXPECT_EQ(with_message(result.err, "Probe debug").size(), 1U);
}

TEST_F(InitLogging, NoColorDecidesStderrAndTheFileIsNeverColoured) {
  struct Case {
    const char* name;
    std::optional<std::string> no_color;
    bool coloured;
  };
  // An empty NO_COLOR counts as unset, so stderr is still coloured.
  const Case cases[] = {
      {"unset", std::nullopt, true},
      {"empty", std::string(), true},
      {"set", std::string("1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vars = env();
    vars.erase("NO_COLOR");
    if (c.no_color) vars["NO_COLOR"] = *c.no_color;
    const auto result = run_process(DIAGNOSTICS_PROBE, {}, vars);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find('\x1b') != std::string::npos, c.coloured) << result.err;
  }
  // All three runs appended to the same day file, and none of their lines holds an escape byte.
  const std::string file = read_file(today_file(log_dir()));
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
}

TEST_F(InitLogging, FeedTakesEnabledUserEventsOnly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::vector<std::string> expected;
  };
  // The probe logs "step 1" to "step 33" at info and then one debug event; the feed keeps the
  // latest 32 enabled ones.
  std::vector<std::string> steps_2_to_33;
  for (int i = 2; i <= 33; ++i) steps_2_to_33.push_back("step " + std::to_string(i));
  // With the debug event enabled it takes a slot, so step 2 is pushed out too: steps 3 to 33 plus
  // "debug text".
  std::vector<std::string> with_debug(steps_2_to_33.begin() + 1, steps_2_to_33.end());
  with_debug.push_back("debug text");
  const Case cases[] = {
      {"default filter: debug in, other targets out", {}, with_debug},
      {"info only: the debug event is not enabled", {{"QUILLSET_PLYX_LOG", "quillset_desktop=info"}}, steps_2_to_33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_process(DIAGNOSTICS_PROBE, {"33"}, env(c.extra));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The warning at target "elsewhere" is not enabled by either filter, so it never reaches the
    // feed.
    EXPECT_EQ(lines_of(result.out), c.expected);
  }
}

}  // namespace
