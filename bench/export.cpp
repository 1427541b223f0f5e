// Export of the generated Claude store (claude_store.h) against Info-ZIP "zip -r -6" over the
// same folders. Both sides run as child processes, one after the other in every
// round after a warm-up round of each, so that they meet the same page cache; the counters
// are medians over the rounds, peak memory is the child's maximum resident set.
//
//   bench_export                       the benchmark
//   bench_export --make-store DIR      writes the store below DIR/home and exits
//   bench_export --export-child DEST   (internal) exports the Claude store of $HOME to DEST
#include "core/jobs/export.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "claude_store.h"

namespace {

void BM_ExportVsZip(benchmark::State& state) {
  static const bench::Scratch scratch("ferrylog-bench-export");
  const std::string home = scratch.path + "/home";
  static const bench::StoreTotals totals = bench::makeStore(home);
  const std::string ours = scratch.path + "/ours.zip", theirs = scratch.path + "/theirs.zip";
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> exportArgs = {self, "--export-child", ours};
  const std::vector<std::string> zipArgs = {"zip", "-r", "-6", "-q", theirs, ".claude/projects", "code"};
  const bench::SideMedians m = bench::alternate(
      state,
      [&](bool mine) {
        std::remove((mine ? ours : theirs).c_str());
        return bench::runChild(mine ? exportArgs : zipArgs, {home, home, ""}, scratch.path + "/peak.txt");
      },
      "export failed", "zip -r -6 failed");
  state.counters["files"] = static_cast<double>(totals.files);
  state.counters["input_MB"] = static_cast<double>(totals.bytes) / 1e6;
  state.counters["MB/s"] = static_cast<double>(totals.bytes) / 1e6 / m.seconds;
  state.counters["zip_MB/s"] = static_cast<double>(totals.bytes) / 1e6 / m.otherSeconds;
  state.counters["time_ratio"] = m.seconds / m.otherSeconds;
  state.counters["size_ratio"] =
      static_cast<double>(bench::sizeOf(ours)) / static_cast<double>(bench::sizeOf(theirs));
  state.counters["peak_MB"] = m.peakMB;
  state.counters["zip_peak_MB"] = m.otherPeakMB;
  state.counters["cpu_s"] = m.cpuSeconds;
  state.counters["zip_cpu_s"] = m.otherCpuSeconds;
  state.counters["load_min"] = m.loadMin;
  state.counters["load_max"] = m.loadMax;
}
BENCHMARK(BM_ExportVsZip)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--export-child") return bench::exportClaudeStore(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--make-store") return bench::printMadeStore(argv[2]);
  return bench::runBenchmarks(argc, argv);
}
