#pragma once
// The program's logging set-up: which filter is in effect and why, the daily
// log file under the settings directory, and the debug event feed, a small
// ring of the most recent user-facing step texts (the `user_event` field of
// any event the filter lets through).

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env_snapshot.h"
#include "quillset/base/poisonable_mutex.h"
#include "quillset/logging/layer.h"
#include "quillset/logging/log.h"

namespace quillset_desktop::debug::diagnostics {

constexpr std::string_view kLogTarget = "quillset_desktop::debug::diagnostics";

// The program at debug, the UI framework at warn (its window accessibility
// at error only), the accessibility toolkit at warn; nothing else.
inline constexpr std::string_view kDefaultLogFilter =
    "quillset_desktop=debug,gui=warn,gui::window::a11y=error,atspi=warn";
inline constexpr std::string_view kQuillsetPlyxLogVar = "QUILLSET_PLYX_LOG";
// The logging facility's generic filter variable.
inline constexpr std::string_view kStandardLogVar = "QUILLSET_LOG";
inline constexpr std::string_view kLogFilePrefix = "quillset-desktop.log";
inline constexpr std::size_t kLogFilesKept = 8;
inline constexpr std::size_t kDebugFeedCapacity = 32;

enum class FilterSource { QuillsetPlyxLog, StandardLog, Default };

// "QuillsetPlyxLog", "StandardLog", "Default".
std::string_view filter_source_name(FilterSource source);

struct RejectedFilterOverride {
  std::string_view env;  // the variable's name
  std::string value;     // exactly as read
  std::string error;     // the parse error's display text
};

struct LogFilterSelection {
  std::string filter;
  FilterSource source = FilterSource::Default;
  std::optional<RejectedFilterOverride> rejected;  // only when an override was refused
};

// `value` is an override as read from the environment (untrimmed, not
// blank). One directive that does not parse refuses it whole: the default
// filter is then in effect and `rejected` says why.
LogFilterSelection select_log_filter(std::string value, FilterSource source);

// The filter choice over the two variables: QUILLSET_PLYX_LOG when it is not
// blank (even when refused, the generic variable is then ignored), else the
// generic variable when it is not blank, else the default.
LogFilterSelection choose_log_filter(const EnvSnapshot& env);

// A shared handle to the ring; copies share it.
class DebugEventFeed {
 public:
  DebugEventFeed();

  // The texts, oldest first. The program never reads them; tests do.
  std::vector<std::string> texts() const;

 private:
  friend void push_debug_event(const DebugEventFeed& feed, std::string text);
  std::shared_ptr<quillset::PoisonableMutex<std::deque<std::string>>> m_ring;
};

// Appends `text`, dropping the oldest when the feed already holds 32.
void push_debug_event(const DebugEventFeed& feed, std::string text);

// The event's `user_event` text (the last one, should it be recorded twice).
std::optional<std::string> user_event_visitor(const quillset::logging::Event& event);

// The subscriber layer that copies each enabled event's `user_event` into `feed`.
std::unique_ptr<quillset::logging::Layer> make_feed_layer(DebugEventFeed feed);

// Sets up logging for the process: filter, standard error, the daily file,
// the feed. Call once, first thing. Never fails; a log writer thread that
// cannot be started ends the process with status 101. Standard error's lines
// go through a writer of their own: a reader that stops reading holds up no
// thread that logs, and loses the lines that find its queue full.
DebugEventFeed init_logging();

// Writes out what the log writers still hold: first the daily file's
// (nothing when the file is unavailable; within its writer's 2 s), then
// standard error's, waiting 100 ms at most, since nobody may be reading it.
// The writers live for the rest of the process and the process never waits
// for them at exit: the entry flushes them as it ends, and tests before they
// read the file or standard error.
void flush_logs();

namespace detail {
// A raw path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string display_path(std::string_view raw);
}  // namespace detail

}  // namespace quillset_desktop::debug::diagnostics
