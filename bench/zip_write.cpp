// Pack writing throughput: entries compressed with libdeflate on the writing thread, against
// entries compressed ahead on two worker threads and written in order (the shape the export
// takes on two cores). Counters: input MB/s and the pack's size
// as a fraction of the input.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/pack/manifest.h"
#include "core/pack/zip_writer.h"

namespace {

// The name's extension picks the compression method through packEntryMethod.
struct Entry {
  std::string name;
  std::string data;
};

// Source files and transcripts: JSON lines over a small vocabulary, so that they compress
// about as well as real ones, plus some already-compressed (random) files.
const std::vector<Entry>& entries() {
  // Built once on first use; the fixed seed 7 makes every run produce the same names and bytes.
  static const std::vector<Entry> all = [] {
    const bool small = std::getenv("FERRYLOG_BENCH_SMALL") != nullptr;
    const int files = small ? 40 : 2000;
    std::mt19937 rng(7);
    const char* words[] = {"session", "message",        "assistant", "tool_use", "content",
                           "path",    "/home/mika/src", "func",      "return",   "error",
                           "nil",     "string",         "value",     "import",   "{\"type\":"};
    std::vector<Entry> out;
    for (int i = 0; i < files; ++i) {
      Entry e;
      // Every tenth entry (i = 0, 10, 20, …) is random bytes named .png.
      const bool packed = i % 10 == 0;
      e.name = "workspace/~/proj/file" + std::to_string(100000 + i) + (packed ? ".png" : ".jsonl");
      // Target size runs from 1000 to 200999 bytes (small: up to 20999); word-filled entries can
      // overshoot it by one word and separator.
      const std::size_t size = 1000 + rng() % (small ? 20000 : 200000);
      while (e.data.size() < size) {
        if (packed) {
          e.data += static_cast<char>(rng());
        } else {
          e.data += words[rng() % std::size(words)];
          e.data += rng() % 8 == 0 ? '\n' : ' ';
        }
      }
      out.push_back(std::move(e));
    }
    return out;
  }();
  return all;
}

// Recomputed on each call by summing every entry's bytes.
std::uint64_t inputBytes() {
  std::uint64_t n = 0;
  for (const Entry& e : entries()) n += e.data.size();
  return n;
}

std::string packPath() {
  // The process id in the name keeps concurrent runs from writing the same pack.
  return (std::filesystem::temp_directory_path() / ("ferrylog-bench-" + std::to_string(::getpid()) + ".zip"))
      .string();
}

core::ZipEntryHeader header(const Entry& e) {
  // Every entry gets the same timestamp and mode 0100644, a regular file readable by all and
  // writable by its owner.
  return {e.name, core::packEntryMethod(e.name), 1700000000000000000, 0100644};
}

void report(benchmark::State& state, const std::string& path) {
  const double in = static_cast<double>(inputBytes());
  state.counters["MB/s"] =
      benchmark::Counter(in * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  // The ratio uses the pack left by the last iteration; the file is then removed.
  state.counters["size_ratio"] = static_cast<double>(std::filesystem::file_size(path)) / in;
  std::filesystem::remove(path);
}

void BM_OneThread(benchmark::State& state) {
  const std::string path = packPath();
  for (auto _ : state) {
    auto w = core::ZipWriter::create(path, core::realHost());
    if (!w) state.SkipWithError(w.error().message().c_str());
    for (const Entry& e : entries()) {
      if (!(*w)->addBytes(header(e), e.data)) state.SkipWithError("write failed");
    }
    if (!(*w)->close()) state.SkipWithError("close failed");
  }
  report(state, path);
}

// Two workers compress the entries ahead of the writer, at most `window` entries ahead of it.
void BM_PreparedTwoWorkers(benchmark::State& state) {
  const std::string path = packPath();
  const std::size_t window = 64;
  for (auto _ : state) {
    const auto& all = entries();
    std::vector<std::optional<core::Result<core::PreparedEntry>>> slots(all.size());
    std::mutex mu;
    std::condition_variable cv;
    std::size_t written = 0;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      core::EntryCompressor compressor;
      for (;;) {
        // The post-increment hands each index to exactly one worker; an index past the end ends
        // that worker.
        const std::size_t i = next++;
        if (i >= all.size()) return;
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return i < written + window; });
        }
        auto p = compressor.prepare(all[i].data, core::packEntryMethod(all[i].name));
        std::lock_guard lock(mu);
        // Filled under the mutex and announced, since the writer may be waiting on exactly this
        // slot.
        slots[i].emplace(std::move(p));
        cv.notify_all();
      }
    };
    std::thread a(work), b(work);
    auto w = core::ZipWriter::create(path, core::realHost());
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::optional<core::Result<core::PreparedEntry>> p;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return slots[i].has_value(); });
        p = std::move(slots[i]);
      }
      if (!*p || !w || !(*w)->addPrepared(header(all[i]), **p)) state.SkipWithError("write failed");
      std::lock_guard lock(mu);
      // Raising written under the lock lets waiting workers move on to entries further ahead.
      ++written;
      cv.notify_all();
    }
    a.join();
    b.join();
    if (!w || !(*w)->close()) state.SkipWithError("close failed");
  }
  report(state, path);
}

// Real time is measured because the workers' compression runs on other threads, which the main
// thread's CPU time would not count.
BENCHMARK(BM_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreparedTwoWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
