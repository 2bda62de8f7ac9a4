#pragma once
// Small pieces every benchmark program shares: timing an operation against the plain work it stands
// on, and where log lines go while a benchmark runs (the process's memory: platform/process_memory.h).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "base/heap.h"
#include "base/log.h"

namespace zentrel::bench {

// Times `op` (the benchmark's own time, in manual-time mode) and, in the same iteration, `floor`,
// the plain work it stands on; reports the floor's mean time and the ratio op/floor as counters.
// `restore` runs untimed after each iteration (to undo what op changed).
template <class Op, class Floor, class Restore>
void run_against_floor(benchmark::State& state, Op op, Floor floor, Restore restore) {
  using clock = std::chrono::steady_clock;
  double op_total = 0, floor_total = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    op();
    const auto t1 = clock::now();
    floor();
    const auto t2 = clock::now();
    const double op_s = std::chrono::duration<double>(t1 - t0).count();
    op_total += op_s;
    floor_total += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(op_s);
    restore();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = n > 0 ? floor_total / n * 1e3 : 0;
  state.counters["ratio_vs_floor"] = floor_total > 0 ? op_total / floor_total : 0;
}

template <class Op, class Floor>
void run_against_floor(benchmark::State& state, Op op, Floor floor) {
  run_against_floor(state, op, floor, [] {});
}

// Sends every log line to a file instead of the terminal, as the running program writes its log
// (the access log of every request included), so the benchmark's table stays readable.
inline void log_to_file(const std::filesystem::path& file) {
  log::clear_sinks();
  log::add_sink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true));
}

// Work to do once every benchmark has run (stopping servers), in reverse order of registration.
inline std::vector<std::function<void()>>& at_end() {
  static std::vector<std::function<void()>> steps;
  return steps;
}

inline void run_at_end() {
  auto& steps = at_end();
  while (!steps.empty()) {
    auto step = std::move(steps.back());
    steps.pop_back();
    step();
  }
}

}  // namespace zentrel::bench

// A main that sends the log to a file in the temporary folder, then runs the registered benchmarks.
#define ZENTREL_BENCHMARK_MAIN(log_name)                                                      \
  int main(int argc, char** argv) {                                                          \
    zentrel::base::return_large_blocks_promptly(); /* as the program's server does */         \
    zentrel::bench::log_to_file(std::filesystem::temp_directory_path() / (log_name));        \
    benchmark::Initialize(&argc, argv);                                                       \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                         \
    benchmark::RunSpecifiedBenchmarks();                                                      \
    zentrel::bench::run_at_end();                                                             \
    benchmark::Shutdown();                                                                    \
    return 0;                                                                                 \
  }
