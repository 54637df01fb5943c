#pragma once
// The text form of an event, as standard error and the log file show it:
//
//   2026-12-15T03:32:27.123456Z  INFO main quillset_desktop::platform::single_instance: Single-instance socket bound operation="single_instance_bind" socket=/tmp/quillset-plyx-0a497583442e514a.sock
//
// time stamp (UTC, microseconds), level, the emitting thread's name, target,
// message, then the fields as name=value: string values quoted, every other
// kind plain. Everything that could break the line or drive a terminal is
// escaped: ASCII controls ("\n", "\t", "\x1b"), C1 controls and the Unicode
// line and paragraph separators ("\u{85}", "\u{2028}"), and bytes that are
// not well-formed UTF-8 ("\xff"). An event is always one valid UTF-8 line.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "quillset/logging/log.h"

namespace quillset::logging {

enum class Colours { Ansi, Plain };

// Colours stay on unless NO_COLOR holds a non-empty, valid UTF-8 value.
Colours colours_from_no_color(const std::optional<std::string>& no_color_raw);

// What the subscriber learns once per event and every layer shares.
struct EventMeta {
  std::chrono::system_clock::time_point time;
  std::string_view thread_name;
};

// "2026-12-15T03:32:27.123456Z".
std::string format_timestamp(std::chrono::system_clock::time_point time);

// The event as one line, ending in "\n".
std::string format_line(const Event& event, const EventMeta& meta, Colours colours);

// The same, written into `buffer`, which is grown to the most the line could
// take and never shrunk, so that one buffer reused for every line is neither
// reallocated nor cleared. The line is at the start of `buffer`; the rest of
// it is left as it was.
std::string_view format_line_in(std::string& buffer, const Event& event, const EventMeta& meta, Colours colours);

}  // namespace quillset::logging
