// Scan of a generated store: files per second over 100,000 session files (2,000 when
// FERRYLOG_BENCH_SMALL is set).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/stores/config.h"
#include "core/stores/sync.h"

namespace {

// Only whether the variable exists counts: set to any value, even empty, it selects the small
// store.
std::size_t storeSize() {
  return std::getenv("FERRYLOG_BENCH_SMALL") ? 2000 : 100000;
}

// A Claude store of `files` transcripts spread over 200 project folders.
std::string makeStore(std::size_t files) {
  // The store is wiped and rebuilt, so a leftover from an earlier run cannot change the file count
  // the check below expects.
  const std::string root = std::string(std::getenv("HOME")) + "/scan-bench-store";
  std::filesystem::remove_all(root);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string dir = root + "/projects/-home-user-project-" + std::to_string(i % 200);
    // File i goes into folder i % 200, so the first 200 indexes create every folder once; file 205
    // lands in project-5, made when i was 5.
    if (i < 200) std::filesystem::create_directories(dir);
    std::ofstream(dir + "/session-" + std::to_string(i) + ".jsonl") << "{\"type\":\"user\"}\n";
  }
  return root;
}

void BM_Scan(benchmark::State& state) {
  const std::size_t n = storeSize();
  // Static, so the store is built once even when the benchmark function is entered more than once.
  static const std::string root = makeStore(n);
  core::Config cfg;
  cfg.ClaudeDir = root;
  cfg.SyncClaude = true;
  const core::mapper m = core::newMapper(cfg, core::realHost().style());
  for (auto _ : state) {
    auto files = m.scan();
    // A scan that errors or lists any other count than n marks the run as failed.
    if (!files || files->size() != n) state.SkipWithError("scan did not list every file");
    benchmark::DoNotOptimize(files);
  }
  // kIsRate divides the files scanned over all iterations by the elapsed time.
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
