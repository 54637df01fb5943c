#include "debug/diagnostics.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/raw_path.h"
#include "config/settings_location.h"
#include "platform/fatal.h"
#include "quillset/base/text.h"
#include "quillset/logging/fd_writer.h"
#include "quillset/logging/filter.h"
#include "quillset/logging/line_format.h"
#include "quillset/logging/non_blocking.h"
#include "quillset/logging/rolling_file.h"
#include "quillset/logging/subscriber.h"

namespace quillset_desktop::debug::diagnostics {
namespace {

namespace logging = quillset::logging;

class FeedLayer final : public logging::Layer {
 public:
  explicit FeedLayer(DebugEventFeed feed) : m_feed(std::move(feed)) {}

  void on_event(const logging::Event& event, const logging::EventMeta& /*meta*/) noexcept override {
    std::optional<std::string> text;
    try {
      text = user_event_visitor(event);
    } catch (...) {
      return;  // out of memory: the text is lost
    }
    if (text) push_debug_event(m_feed, std::move(*text));
  }

 private:
  DebugEventFeed m_feed;
};

// The environment the set-up reads: the settings variables and the three of its own.
EnvSnapshot logging_environment() {
  EnvSnapshot env = EnvSnapshot::from_process();
  for (std::string_view name : {kQuillsetPlyxLogVar, kStandardLogVar, std::string_view("NO_COLOR")}) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) env.set(key, value);
  }
  return env;
}

// Standard error's writer. Its queue holds far more than a reader that is
// merely slow (a terminal scrolling, a pager catching up) falls behind by in
// any burst the program makes (a start, a sign-in and a join write a few
// dozen lines), while a reader that has stopped costs a couple of MiB at most
// (lines of about 250 bytes), not the file queue's 128,000 lines: the file
// keeps every line anyway.
constexpr std::size_t kStandardErrorQueueLines = 8'192;
constexpr std::string_view kStandardErrorThreadName = "quillset-stderr";
// An error line and the end wait this long at most for a reader that does
// not read.
constexpr std::chrono::milliseconds kStandardErrorFlushLimit{100};

// Never destroyed: lines may be queued until the very end of the process.
std::shared_ptr<logging::NonBlockingWriter>& file_writer_slot() {
  static auto* slot = new std::shared_ptr<logging::NonBlockingWriter>();
  return *slot;
}
std::shared_ptr<logging::NonBlockingWriter>& standard_error_writer_slot() {
  static auto* slot = new std::shared_ptr<logging::NonBlockingWriter>();
  return *slot;
}

}  // namespace

std::string_view filter_source_name(FilterSource source) {
  switch (source) {
    case FilterSource::QuillsetPlyxLog:
      return "QuillsetPlyxLog";
    case FilterSource::StandardLog:
      return "StandardLog";
    case FilterSource::Default:
      return "Default";
  }
  return "Default";
}

LogFilterSelection select_log_filter(std::string value, FilterSource source) {
  auto parsed = logging::Filter::parse(value);
  if (parsed) return {std::move(value), source, std::nullopt};
  const std::string_view env = source == FilterSource::QuillsetPlyxLog ? kQuillsetPlyxLogVar : kStandardLogVar;
  return {std::string(kDefaultLogFilter), FilterSource::Default,
          RejectedFilterOverride{env, std::move(value), parsed.error().display()}};
}

LogFilterSelection choose_log_filter(const EnvSnapshot& env) {
  // Blankness is judged on the trimmed text; what is parsed and shown is the value as read.
  if (env.trimmed(kQuillsetPlyxLogVar)) return select_log_filter(*env.text(kQuillsetPlyxLogVar), FilterSource::QuillsetPlyxLog);
  if (env.trimmed(kStandardLogVar)) return select_log_filter(*env.text(kStandardLogVar), FilterSource::StandardLog);
  return {std::string(kDefaultLogFilter), FilterSource::Default, std::nullopt};
}

DebugEventFeed::DebugEventFeed() : m_ring(std::make_shared<quillset::PoisonableMutex<std::deque<std::string>>>()) {}

std::vector<std::string> DebugEventFeed::texts() const {
  auto ring = m_ring->lock();
  return {ring->begin(), ring->end()};
}

void push_debug_event(const DebugEventFeed& feed, std::string text) {
  auto ring = feed.m_ring->lock();
  if (ring.poisoned()) {
    // A thread failed halfway through an update: the ring cannot be trusted,
    // and the emitting thread must not go on as if it could.
    static constexpr std::string_view kMessage = "debug event feed lock poisoned\n";
    (void)logging::write_all_no_sigpipe(STDERR_FILENO, kMessage);
    std::abort();
  }
  if (ring->size() >= kDebugFeedCapacity) ring->pop_front();
  ring->push_back(std::move(text));
}

std::optional<std::string> user_event_visitor(const logging::Event& event) {
  std::optional<std::string> text;
  // Every kind carries its text already in the form the feed keeps: strings
  // unchanged, display values by their display text, the rest by debug text.
  for (const logging::Field& field : event) {
    if (field.name == "user_event") text = field.text;
  }
  return text;
}

std::unique_ptr<logging::Layer> make_feed_layer(DebugEventFeed feed) {
  return std::make_unique<FeedLayer>(std::move(feed));
}

DebugEventFeed init_logging() {
  DebugEventFeed feed;
  const EnvSnapshot env = logging_environment();
  const LogFilterSelection selection = choose_log_filter(env);

  auto filter = logging::Filter::parse(selection.filter);
  if (!filter) filter = logging::Filter::parse(kDefaultLogFilter);
  if (!filter) filter = logging::Filter{};

  const RawPath log_dir = paths::join(resolve_settings_path(env).settings_dir, "logs");
  const std::string log_dir_display = detail::display_path(log_dir);

  std::shared_ptr<logging::NonBlockingWriter> file_writer;
  std::optional<std::string> file_error;
  std::error_code created;
  std::filesystem::create_directories(std::filesystem::path(log_dir), created);
  if (created) {
    file_error = fmt::format("failed to create {}: {}", log_dir_display, created.message());
  } else {
    auto rolling = logging::RollingFileWriter::open({log_dir, std::string(kLogFilePrefix), kLogFilesKept, {}});
    if (!rolling) {
      file_error = fmt::format("failed to initialize {}: {}", log_dir_display, rolling.error());
    } else {
      auto file = std::make_shared<logging::RollingFileWriter>(std::move(*rolling));
      auto started = logging::NonBlockingWriter::start([file](std::string_view lines) { file->write(lines); });
      if (!started) exit_with_fatal_failure(started.error().display(), started.error().reason);
      file_writer = std::move(*started);
    }
  }

  // A paused terminal, a pager left at its prompt or a stalled collector
  // fills the pipe, and a write to it blocks: only this writer's thread waits.
  auto standard_error = logging::NonBlockingWriter::start(
      [fd = logging::FdWriter(STDERR_FILENO)](std::string_view lines) {
        // A reader that has gone loses the lines; nowhere is left to say so.
        (void)fd.write_all(lines);
      },
      {.capacity = kStandardErrorQueueLines,
       .thread_name = std::string(kStandardErrorThreadName),
       .flush_limit = kStandardErrorFlushLimit});
  if (!standard_error) exit_with_fatal_failure(standard_error.error().display(), standard_error.error().reason);
  std::shared_ptr<logging::NonBlockingWriter> standard_error_writer = std::move(*standard_error);

  std::vector<std::unique_ptr<logging::Layer>> layers;
  layers.push_back(
      logging::make_format_layer(standard_error_writer, logging::colours_from_no_color(env.raw("NO_COLOR"))));
  if (file_writer) layers.push_back(logging::make_format_layer(file_writer, logging::Colours::Plain));
  layers.push_back(make_feed_layer(feed));
  // Should another subscriber be installed already, this one is dropped and
  // its writers stopped with it.
  if (logging::install_process_subscriber(
          std::make_unique<logging::LayeredSubscriber>(std::move(*filter), std::move(layers)))) {
    file_writer_slot() = std::move(file_writer);
    standard_error_writer_slot() = std::move(standard_error_writer);
  }
  file_writer.reset();
  standard_error_writer.reset();

  if (!file_error) {
    QLOG_DEBUG(kLogTarget, "Desktop Plyx tracing initialized", field("operation", "diagnostics_init"),
               display_field("filter", selection.filter), debug_field("source", filter_source_name(selection.source)),
               display_field("log_dir", log_dir_display), field("log_file_prefix", kLogFilePrefix));
  } else {
    QLOG_DEBUG(kLogTarget, "Desktop Plyx tracing initialized", field("operation", "diagnostics_init"),
               display_field("filter", selection.filter), debug_field("source", filter_source_name(selection.source)));
    QLOG_WARN(kLogTarget, "Desktop Plyx file logging unavailable", field("operation", "diagnostics_file_log_init"),
              display_field("error", *file_error));
  }
  if (selection.rejected) {
    QLOG_WARN(kLogTarget, "Ignoring invalid tracing filter override", field("operation", "diagnostics_filter"),
              field("env", selection.rejected->env), display_field("value", selection.rejected->value),
              display_field("error", selection.rejected->error), display_field("fallback_filter", kDefaultLogFilter));
  }
  return feed;
}

void flush_logs() {
  // The file first: it is the record that keeps every line. Standard error's
  // wait is its writer's own short bound, however long the file took.
  if (const auto& writer = file_writer_slot()) writer->flush();
  if (const auto& writer = standard_error_writer_slot()) writer->flush();
}

namespace detail {

std::string display_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    // One U+FFFD per byte that is not part of a valid sequence.
    const quillset::text::Utf8Unit unit = quillset::text::decode_utf8(raw, i);
    if (unit.valid) {
      out.append(raw.substr(i, unit.length));
      i += unit.length;
    } else {
      out.append(quillset::text::kReplacementUtf8);
      ++i;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace quillset_desktop::debug::diagnostics
