#include "quillset/logging/layer.h"

#include <utility>

namespace quillset::logging {
namespace {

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

std::unique_ptr<Layer> make_format_layer(std::shared_ptr<LineSink> sink, Colours colours) {
  return std::make_unique<FormatLayer>(std::move(sink), colours);
}

}  // namespace quillset::logging
