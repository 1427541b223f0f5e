// mergeIndex of two 50 MB session index texts (2 MB when FERRYLOG_BENCH_SMALL is set) that
// share half of their threads, one side newer for some and older for others; the incoming
// side's threads are all allowed, as an import allows every thread its pack carries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_set>

#include "core/codex/session_index.h"

namespace {

// Index lines as Codex writes them, for threads first..first+count-1 of the whole until size
// bytes are reached, their ids added to ids; the fraction of "updated_at" varies in width as
// it does there.
std::string makeIndex(std::size_t size, int first, int shift, std::unordered_set<std::string>& ids) {
  std::string out;
  out.reserve(size + 256);
  for (int n = first; out.size() < size; ++n) {
    const int fraction = (n * 7919 + shift) % 1000000;
    std::string digits = std::to_string(fraction);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const std::string id = "019eb4a5-ce35-7110-979d-" + std::to_string(100000000000LL + n);
    ids.insert(id);
    out += R"({"id":")" + id + R"(","thread_name":"Thread )" + std::to_string(n) +
           R"( title text","updated_at":"2026-06-11T03:07:45.)" + digits + "Z\"}\n";
  }
  return out;
}

void BM_MergeIndex(benchmark::State& state) {
  const std::size_t size = std::getenv("FERRYLOG_BENCH_SMALL") ? std::size_t{2} << 20 : std::size_t{50} << 20;
  const std::size_t lines = size / 130;
  std::unordered_set<std::string> localIds, packIds;
  const std::string local = makeIndex(size, 0, 0, localIds);
  const std::string incoming = makeIndex(size, static_cast<int>(lines / 2), 500000, packIds);
  std::size_t out = 0;
  for (auto _ : state) {
    const std::string merged = core::mergeIndex(local, incoming, packIds);
    out = merged.size();
    benchmark::DoNotOptimize(merged.data());
  }
  state.counters["input_bytes"] = static_cast<double>(local.size() + incoming.size());
  state.counters["output_bytes"] = static_cast<double>(out);
  state.counters["bytes_per_second"] = benchmark::Counter(
      static_cast<double>(local.size() + incoming.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_MergeIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
