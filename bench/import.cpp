// Import of the pack that the export makes of the generated Claude store (claude_store.h)
// against Info-ZIP "unzip" of the same pack. Each side writes into an empty place: the import
// into a new throwaway HOME (its Claude store) and a target folder in it, with every transcript
// rewritten to the new place; unzip into a new folder. Both run as child processes, one after
// the other in every round after a warm-up round of each (the page cache then holds the pack);
// before each run the previous output is removed and the file systems synced, so that neither
// side writes back what the other left. The counters are medians over the rounds, peak memory
// is the child's maximum resident set.
//
//   bench_import                              the benchmark
//   bench_import --make-pack DIR              writes the store below DIR/home, exports it to
//                                             DIR/pack.zip and exits
//   bench_import --import-child PACK TARGET   (internal) imports PACK for the Claude store of
//                                             $HOME with its folders under TARGET
#include "core/jobs/import.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"
#include "claude_store.h"
#include "core/pack/zip_reader.h"

namespace {

struct PackTotals {
  std::int64_t files = 0;
  std::int64_t bytes = 0;  // uncompressed
  std::int64_t packBytes = 0;
};

std::string self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The store below dir/home, exported to dir/pack.zip by a child of this program (the export
// reads the store of $HOME); the store is removed again. Nothing when a step fails.
std::optional<PackTotals> makePack(const std::string& dir) {
  const std::string home = dir + "/home", pack = dir + "/pack.zip";
  const bench::StoreTotals store = bench::makeStore(home);
  const bench::ChildRun run =
      bench::runChild({self(), "--export-child", pack}, {home, home, ""}, dir + "/peak.txt");
  (void)core::removeAll(home);
  if (!run.ok) return std::nullopt;
  return PackTotals{store.files, store.bytes, bench::sizeOf(pack)};
}

void BM_ImportVsUnzip(benchmark::State& state) {
  static const bench::Scratch scratch("ferrylog-bench-import");
  static const std::optional<PackTotals> totals = makePack(scratch.path);
  if (!totals) {
    state.SkipWithError("the pack could not be made");
    return;
  }
  const std::string pack = scratch.path + "/pack.zip", out = scratch.path + "/out";
  const std::vector<std::string> importArgs = {self(), "--import-child", pack, out + "/imported"};
  const std::vector<std::string> unzipArgs = {"unzip", "-q", pack, "-d", out};
  const bench::SideMedians m = bench::alternate(
      state,
      [&](bool mine) {
        (void)core::removeAll(out);
        (void)core::makeDirs(out);
        ::sync();
        return bench::runChild(mine ? importArgs : unzipArgs, {out, mine ? out : "", ""},
                               scratch.path + "/peak.txt");
      },
      "import failed", "unzip failed");
  (void)core::removeAll(out);
  state.counters["files"] = static_cast<double>(totals->files);
  state.counters["output_MB"] = static_cast<double>(totals->bytes) / 1e6;
  state.counters["pack_MB"] = static_cast<double>(totals->packBytes) / 1e6;
  state.counters["MB/s"] = static_cast<double>(totals->bytes) / 1e6 / m.seconds;
  state.counters["unzip_MB/s"] = static_cast<double>(totals->bytes) / 1e6 / m.otherSeconds;
  state.counters["time_ratio"] = m.seconds / m.otherSeconds;
  state.counters["peak_MB"] = m.peakMB;
  state.counters["unzip_peak_MB"] = m.otherPeakMB;
  state.counters["cpu_s"] = m.cpuSeconds;
  state.counters["unzip_cpu_s"] = m.otherCpuSeconds;
  state.counters["load_min"] = m.loadMin;
  state.counters["load_max"] = m.loadMax;
}
BENCHMARK(BM_ImportVsUnzip)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

// The import as the command line runs it, into an empty store and target: fails unless every
// file of the pack was written.
int importChild(const std::string& pack, const std::string& target) {
  const core::Host& host = core::realHost();
  core::importRequest request;
  request.app = core::kClaude;
  request.paths = core::DefaultPaths(host);
  request.pack = pack;
  request.target = target;
  auto result = core::Import(request, host);
  if (!result) {
    std::fprintf(stderr, "import: %s\n", result.error().message().c_str());
    return 1;
  }
  if (result->Added != result->Files || result->Files == 0) {
    std::fprintf(stderr, "import: %lld of %lld files written\n", static_cast<long long>(result->Added),
                 static_cast<long long>(result->Files));
    return 1;
  }
  return 0;
}

int printMadePack(const std::string& dir) {
  const auto made = makePack(dir);
  if (!made) return 1;
  std::printf("%lld files, %lld bytes, pack %lld bytes\n", static_cast<long long>(made->files),
              static_cast<long long>(made->bytes), static_cast<long long>(made->packBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--export-child") return bench::exportClaudeStore(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--import-child") return importChild(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--make-pack") return printMadePack(argv[2]);
  return bench::runBenchmarks(argc, argv);
}
