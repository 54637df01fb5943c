#include "quillset/logging/layer.h"

#include <utility>

#include "quillset/logging/fd_writer.h"

namespace quillset::logging {
namespace {

class FdSink final : public LineSink {
 public:
  explicit FdSink(int fd) : m_writer(fd) {}

  void write_line(std::string_view line) noexcept override {
    // A standard error whose reader has gone loses the line; the other
    // layers (the file) still get it. Nowhere is left to report the failure.
    (void)m_writer.write_all(line);
  }

 private:
  FdWriter m_writer;
};

class FormatLayer final : public Layer {
 public:
  FormatLayer(std::shared_ptr<LineSink> sink, Colours colours) : m_sink(std::move(sink)), m_colours(colours) {}

  void on_event(const Event& event, const EventMeta& meta) noexcept override {
    // One buffer per thread, reused: formatting an event allocates nothing
    // once the buffer has grown to the size of a line.
    thread_local std::string t_buffer;
    std::string_view line;
    try {
      line = format_line_in(t_buffer, event, meta, m_colours);
    } catch (...) {
      return;  // out of memory while formatting: the line is lost, the program goes on
    }
    m_sink->write_line(line);
    if (event.level == Level::Error) m_sink->flush();
  }

 private:
  std::shared_ptr<LineSink> m_sink;
  Colours m_colours;
};

}  // namespace

std::shared_ptr<LineSink> make_fd_sink(int fd) { return std::make_shared<FdSink>(fd); }

std::unique_ptr<Layer> make_format_layer(std::shared_ptr<LineSink> sink, Colours colours) {
  return std::make_unique<FormatLayer>(std::move(sink), colours);
}

}  // namespace quillset::logging
