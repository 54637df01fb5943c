#pragma once
// Layers are the outputs of a subscriber: each enabled event passes through
// them in order. A format layer turns the event into one text line and hands
// it to a line sink (the non-blocking writers of standard error and of the
// file); other layers (the program's debug event feed) look at the fields themselves.

#include <memory>
#include <string>
#include <string_view>

#include "quillset/logging/line_format.h"
#include "quillset/logging/log.h"

namespace quillset::logging {

class Layer {
 public:
  virtual ~Layer() = default;
  // Called only for events the subscriber's filter enabled, from any thread.
  virtual void on_event(const Event& event, const EventMeta& meta) noexcept = 0;
};

// Takes whole lines (ending in "\n"), from any thread; copies what it keeps.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write_line(std::string_view line) noexcept = 0;
  // Returns once the lines handed over so far are written (or a sink's own
  // bound has passed). A sink that writes at once has nothing to do.
  virtual void flush() noexcept {}
};

// Formats every event as format_line does and passes the line to `sink`. An
// error-level line is flushed before the event returns: it is often the last
// word of a library that aborts right after, and must not die in a queue.
std::unique_ptr<Layer> make_format_layer(std::shared_ptr<LineSink> sink, Colours colours);

}  // namespace quillset::logging
