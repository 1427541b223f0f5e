// The merge of a 50 MB pack index into a 50 MB local session index file (2 MB each when
// FERRYLOG_BENCH_SMALL is set) that share half of their threads, one side newer for some and
// older for others; the pack's threads are all allowed, as an import allows every thread its
// pack carries. Both files are written a piece at a time, so that the peak resident memory
// reported ("peak_MB", the process's whole) is the merge's: it holds ids and line places, not
// the files.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>

#include "child_run.h"
#include "core/codex/index_merge.h"

namespace {

// Index lines as Codex writes them, for threads first.. of the whole until size bytes are
// written to path, their ids added to ids; the fraction of "updated_at" varies in width as it
// does there. The bytes written.
std::size_t writeIndex(const std::string& path, std::size_t size, int first, int shift,
                       std::unordered_set<std::string>& ids) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  for (int n = first; written < size; ++n) {
    const int fraction = (n * 7919 + shift) % 1000000;
    std::string digits = std::to_string(fraction);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const std::string id = "019eb4a5-ce35-7110-979d-" + std::to_string(100000000000LL + n);
    ids.insert(id);
    const std::string line = R"({"id":")" + id + R"(","thread_name":"Thread )" + std::to_string(n) +
                             R"( title text","updated_at":"2026-06-11T03:07:45.)" + digits + "Z\"}\n";
    out << line;
    written += line.size();
  }
  return written;
}

void BM_MergeIndexFile(benchmark::State& state) {
  const std::size_t size = std::getenv("FERRYLOG_BENCH_SMALL") ? std::size_t{2} << 20 : std::size_t{50} << 20;
  const bench::Scratch scratch("ferrylog-bench-merge-index");
  const std::string local = scratch.path + "/session_index.jsonl", incoming = scratch.path + "/pack.jsonl";
  std::unordered_set<std::string> localIds, packIds;
  const std::size_t localBytes = writeIndex(local, size, 0, 0, localIds);
  const std::size_t packBytes = writeIndex(incoming, size, static_cast<int>(size / 130 / 2), 500000, packIds);
  std::int64_t out = 0;
  for (auto _ : state) {
    auto in = core::FileReader::open(incoming);
    if (!in) {
      state.SkipWithError("the pack index cannot be read");
      return;
    }
    auto merged = core::mergeIndexFile(**in, local, packIds, nullptr);
    if (!merged || !merged->staged) {
      state.SkipWithError("the merge failed or changed nothing");
      return;
    }
    out = merged->size;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["input_bytes"] = static_cast<double>(localBytes + packBytes);
  state.counters["output_bytes"] = static_cast<double>(out);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["bytes_per_second"] = benchmark::Counter(
      static_cast<double>(localBytes + packBytes) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_MergeIndexFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
