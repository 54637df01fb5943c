#include "quillset/logging/layer.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillset::logging {
namespace {

class FdSink final : public LineSink {
 public:
  explicit FdSink(int fd) : m_fd(fd) {}

  void write_line(std::string_view line) noexcept override {
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written = ::write(m_fd, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report a failing standard error
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  int m_fd;
};

class FormatLayer final : public Layer {
 public:
  FormatLayer(std::shared_ptr<LineSink> sink, Colours colours) : m_sink(std::move(sink)), m_colours(colours) {}

  void on_event(const Event& event, const EventMeta& meta) noexcept override {
    // One buffer per thread, reused: formatting an event allocates nothing
    // once the buffer has grown to the size of a line.
    thread_local std::string t_line;
    try {
      format_line_into(t_line, event, meta, m_colours);
    } catch (...) {
      return;  // out of memory while formatting: the line is lost, the program goes on
    }
    m_sink->write_line(t_line);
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
