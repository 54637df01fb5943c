// What an event costs the emitting thread: one enabled event with five fields
// formatted and queued for the daily file (the writer thread does the disk
// work), and one event the filter disables, by level and by target.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "quillset/logging/filter.h"
#include "quillset/logging/layer.h"
#include "quillset/logging/log.h"
#include "quillset/logging/non_blocking.h"
#include "quillset/logging/rolling_file.h"
#include "quillset/logging/subscriber.h"

namespace {

using namespace quillset::logging;

constexpr std::string_view kTarget = "quillset_desktop::account::store";

struct Setup {
  std::string dir;
  std::shared_ptr<NonBlockingWriter> writer;
};

// One process-wide subscriber for all cases: the program's targets at info,
// written to a daily file in a fresh directory through the non-blocking writer.
Setup& setup() {
  static Setup* instance = [] {
    auto* s = new Setup;
    std::string pattern = "/tmp/quillset-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    s->dir = pattern;
    auto file = RollingFileWriter::open({s->dir, "quillset-desktop.log", 8, {}});
    if (!file) std::abort();
    auto shared_file = std::make_shared<RollingFileWriter>(std::move(*file));
    auto writer = NonBlockingWriter::start([shared_file](std::string_view lines) { shared_file->write(lines); });
    if (!writer) std::abort();
    s->writer = *writer;
    std::vector<std::unique_ptr<Layer>> layers;
    layers.push_back(make_format_layer(s->writer, Colours::Plain));
    auto filter = Filter::parse("quillset_desktop=info,gui=warn,gui::window::a11y=error,atspi=warn");
    if (!filter || !install_process_subscriber(std::make_unique<LayeredSubscriber>(std::move(*filter), std::move(layers)))) {
      std::abort();
    }
    return s;
  }();
  return *instance;
}

void BM_EnabledEventWithFiveFieldsToFile(benchmark::State& state) {
  Setup& s = setup();
  std::int64_t flow_id = 41;
  const std::string web_origin = "https://quillset.example";
  const std::size_t dropped_before = s.writer->dropped_lines();
  for (auto _ : state) {
    QLOG_INFO(kTarget, "Account status loaded", field("operation", "account_status_fetch_finish"),
              field("flow_id", ++flow_id), field("web_origin", web_origin), field("elapsed_ms", 125U),
              display_field("plan", std::string_view("Free Plan")));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(s.writer->dropped_lines() - dropped_before);
  s.writer->flush();  // keep the next run's queue empty
}

void BM_EventDisabledByLevel(benchmark::State& state) {
  (void)setup();
  std::int64_t flow_id = 41;
  for (auto _ : state) {
    QLOG_DEBUG(kTarget, "Keyring read finished", field("operation", "auth_session_read"), field("flow_id", ++flow_id),
               field("service", "quillset"), field("account", "session"), field("elapsed_ms", 3U));
  }
  benchmark::DoNotOptimize(flow_id);
  state.SetItemsProcessed(state.iterations());
}

void BM_EventDisabledByTarget(benchmark::State& state) {
  (void)setup();
  std::int64_t id = 0;
  for (auto _ : state) {
    QLOG_WARN("grpc::transport", "Connection reset", field("operation", "x"), field("id", ++id), field("a", "b"),
              field("c", "d"), field("e", 1));
  }
  benchmark::DoNotOptimize(id);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EnabledEventWithFiveFieldsToFile);
BENCHMARK(BM_EnabledEventWithFiveFieldsToFile)->Threads(4);
BENCHMARK(BM_EventDisabledByLevel);
BENCHMARK(BM_EventDisabledByTarget);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(setup().dir, ignored);
  return 0;
}
