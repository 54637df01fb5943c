// What an event costs the emitting thread: one enabled event with five fields
// formatted and queued for the daily file (the writer thread does the disk
// work), and one event the filter disables, by level and by target.
//
// The enabled event is measured beside its peer, spdlog's async logger writing
// the same line shape to a daily file of its own through a bounded queue of the
// same length that overwrites when full. The two run in alternating rounds
// (ours, spdlog, ours, spdlog, ...) from 1 and from 4 threads, so that a change
// of load on the machine lands on both; the summary at the end gives the
// median CPU time per event of each and the median of the rounds' ratios.
//
// Two CPU times per event are kept. Google Benchmark's own counts the
// emitting threads alone, which hides what each logger leaves to its writer
// thread: spdlog formats its lines there, we format ours before queueing. The
// process's CPU time, from the start of a run until its queue is written out,
// counts every thread of both alike. A paired run emits fewer lines than
// either queue holds, so that neither drops any (a logger whose writer falls
// behind would otherwise look cheaper for the lines it never writes), and the
// files are emptied between runs, so that every run writes to a file of the
// same size.

#include <benchmark/benchmark.h>
#include <time.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillset/base/testing/temp_dir.h"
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
  quillset::testing::TempDir dir;
  std::shared_ptr<NonBlockingWriter> writer;
  std::shared_ptr<spdlog::async_logger> peer;
};

// One process-wide subscriber for all cases: the program's targets at info,
// written to a daily file in a fresh directory through the non-blocking writer.
// CPU time of every thread of the process so far.
std::int64_t process_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Run by the first thread once every emitting thread is done: the process's
// CPU time since `before`, per event of all threads. The queue has been
// written out by then, so the writer thread's work is in it.
void count_process_cpu(benchmark::State& state, std::int64_t before) {
  state.counters["process_ns"] =
      benchmark::Counter(static_cast<double>(process_cpu_ns() - before), benchmark::Counter::kAvgIterations);
}

Setup& setup() {
  static Setup* instance = [] {
    auto* s = new Setup;
    auto file = RollingFileWriter::open({s->dir.path(), "quillset-desktop.log", 8, {}});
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
    // The peer: same queue length, one writer thread, the UTC time stamp with
    // microseconds, the level, the thread, the target as the logger's name.
    spdlog::init_thread_pool(kDefaultQueueLines, 1);
    auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(s->dir / "spdlog.log", 0, 0);
    s->peer = std::make_shared<spdlog::async_logger>(std::string(kTarget), std::move(sink), spdlog::thread_pool(),
                                                     spdlog::async_overflow_policy::overrun_oldest);
    s->peer->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ  INFO %t %n: %v",
                                                                       spdlog::pattern_time_type::utc));
    s->peer->set_level(spdlog::level::info);
    return s;
  }();
  return *instance;
}

// Lines of one paired run, of all its threads together: below the queues' length.
constexpr std::int64_t kLinesPerPairedRun = 120'000;

// Between runs, outside what is measured: both loggers append, so they go on
// at the start of their emptied files.
void empty_log_files(const Setup& s) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(s.dir.path(), ignored)) {
    if (entry.is_regular_file(ignored)) std::filesystem::resize_file(entry.path(), 0, ignored);
  }
}

void BM_EnabledEventWithFiveFieldsToFile(benchmark::State& state) {
  Setup& s = setup();
  std::int64_t flow_id = 41;
  const std::string web_origin = "https://quillset.example";
  const std::size_t dropped_before = s.writer->dropped_lines();
  const std::int64_t cpu_before = state.thread_index() == 0 ? process_cpu_ns() : 0;
  for (auto _ : state) {
    QLOG_INFO(kTarget, "Account status loaded", field("operation", "account_status_fetch_finish"),
              field("flow_id", ++flow_id), field("web_origin", web_origin), field("elapsed_ms", 125U),
              display_field("plan", std::string_view("Free Plan")));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    s.writer->flush();  // written out, and the next run's queue empty
    count_process_cpu(state, cpu_before);
    state.counters["dropped"] = static_cast<double>(s.writer->dropped_lines() - dropped_before);
    empty_log_files(s);
  }
}

// The same event through spdlog. spdlog does not escape, so the fields go
// straight into the message; string values quoted as ours are.
void BM_PeerSpdlogAsyncFiveFieldsToFile(benchmark::State& state) {
  Setup& s = setup();
  std::int64_t flow_id = 41;
  const std::string web_origin = "https://quillset.example";
  const std::size_t overrun_before = spdlog::thread_pool()->overrun_counter();
  const std::int64_t cpu_before = state.thread_index() == 0 ? process_cpu_ns() : 0;
  for (auto _ : state) {
    s.peer->info("Account status loaded operation=\"{}\" flow_id={} web_origin=\"{}\" elapsed_ms={} plan={}",
                 "account_status_fetch_finish", ++flow_id, web_origin, 125U, std::string_view("Free Plan"));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Written out and the next run's queue empty, as for ours: the flush is
    // queued behind the lines. Waiting sleeps, so that it adds no CPU time.
    s.peer->flush();
    while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    count_process_cpu(state, cpu_before);
    state.counters["dropped"] = static_cast<double>(spdlog::thread_pool()->overrun_counter() - overrun_before);
    empty_log_files(s);
  }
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

BENCHMARK(BM_EventDisabledByLevel);
BENCHMARK(BM_EventDisabledByTarget);

constexpr std::string_view kOurs = "ours";
constexpr std::string_view kPeer = "spdlog";

// Rounds of the pair: ours then the peer, at 1 thread and at 4.
void register_pairs(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (int threads : {1, 4}) {
      const std::string suffix = "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(("enabled_five_fields_to_file/" + std::string(kOurs) + suffix).c_str(),
                                   BM_EnabledEventWithFiveFieldsToFile)
          ->Threads(threads)
          ->Iterations(kLinesPerPairedRun / threads);
      benchmark::RegisterBenchmark(("enabled_five_fields_to_file/" + std::string(kPeer) + suffix).c_str(),
                                   BM_PeerSpdlogAsyncFiveFieldsToFile)
          ->Threads(threads)
          ->Iterations(kLinesPerPairedRun / threads);
    }
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Prints as the console does and keeps the CPU time per event of every
// paired run for the summary.
class PairReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      for (std::string_view side : {kOurs, kPeer}) {
        if (name.find("/" + std::string(side) + "/") == std::string::npos) continue;
        const auto at = name.rfind("/threads:");
        if (at == std::string::npos) continue;
        const int threads = std::atoi(name.c_str() + at + std::string_view("/threads:").size());
        m_emitter_ns[{threads, std::string(side)}].push_back(run.GetAdjustedCPUTime());
        const auto process = run.counters.find("process_ns");
        if (process != run.counters.end()) m_process_ns[{threads, std::string(side)}].push_back(process->second);
      }
    }
  }

  void print_summary() const {
    std::printf("\nenabled five-field event to the daily file, CPU ns per event (median of rounds)\n");
    print_table("process (every thread, the writer's included; the figure of the goal)", m_process_ns);
    print_table("emitting threads alone (Google Benchmark's CPU column)", m_emitter_ns);
  }

 private:
  using Table = std::map<std::pair<int, std::string>, std::vector<double>>;

  static void print_table(const char* title, const Table& table) {
    std::printf("%s:\n", title);
    for (int threads : {1, 4}) {
      const auto ours = table.find({threads, std::string(kOurs)});
      const auto peer = table.find({threads, std::string(kPeer)});
      if (ours == table.end() || peer == table.end()) continue;
      std::vector<double> ratios;
      for (std::size_t i = 0; i < std::min(ours->second.size(), peer->second.size()); ++i) {
        ratios.push_back(ours->second[i] / peer->second[i]);
      }
      std::printf("  %d thread%s: ours %.0f ns, spdlog async %.0f ns, ratio %.2f (rounds %.2f..%.2f)\n", threads,
                  threads == 1 ? " " : "s", median(ours->second), median(peer->second), median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
  }

  Table m_process_ns;
  Table m_emitter_ns;
};

}  // namespace

// Besides Google Benchmark's flags: --pair_rounds=N (default 5).
int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--pair_rounds=")) {
      rounds = std::max(1, std::atoi(argv[i] + std::string_view("--pair_rounds=").size()));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  register_pairs(rounds);
  benchmark::Initialize(&count, args.data());
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(setup().dir.path(), ignored);
  return 0;
}
