// Statistics and the conversation list over large stores: a Claude store of 5,000
// conversations (about 200 MB) and a Codex store of 5,000 threads (200 of each when
// FERRYLOG_BENCH_SMALL is set). Reports conversations per second.
#include "core/jobs/catalogue.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Any value of FERRYLOG_BENCH_SMALL selects the small store, even an empty one or "0", since only
// whether getenv finds the variable is checked.
std::size_t count() {
  return std::getenv("FERRYLOG_BENCH_SMALL") ? 200 : 5000;
}

// The index is zero-padded to 12 digits, so i = 42 gives an id ending in "-000000000042": one
// distinct, fixed-length id per conversation.
std::string uuid(std::size_t i) {
  return fmt::format("00000000-0000-4000-8000-{:012}", i);
}

// The whole tree below this folder is deleted and rebuilt by stores() on the first run of each
// program.
std::string root() {
  return std::string(std::getenv("HOME")) + "/catalogue-bench";
}

// Transcripts of about 40 KB whose title comes from their first user message.
void makeClaudeStore(const std::string& dir, std::size_t n) {
  // Each assistant line carries these 400 bytes plus about 70 bytes of JSON around them, so the 90
  // lines below make roughly 42 KB per transcript, and 5,000 transcripts make about 200 MB.
  const std::string filler(400, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    // i % 100 spreads the conversations over 100 project folders: 50 each in the large store and 2
    // each in the small one. The folder name is the cwd with every '/' turned into '-'.
    const std::string cwd = fmt::format("/srv/work/project-{}", i % 100);
    const std::string folder = dir + fmt::format("/projects/-srv-work-project-{}", i % 100);
    std::filesystem::create_directories(folder);
    std::ofstream f(folder + "/" + uuid(i) + ".jsonl");
    f << fmt::format(
             R"({{"type":"user","cwd":"{}","sessionId":"{}","message":{{"role":"user","content":"question {}"}}}})",
             cwd, uuid(i), i)
      << "\n";
    for (int line = 0; line < 90; ++line) {
      f << R"({"type":"assistant","message":{"content":[{"type":"text","text":")" << filler << "\"}]}}\n";
    }
  }
}

void makeCodexStore(const std::string& dir, std::size_t n) {
  // Every rollout file goes into this one dated folder; the path written into the database is what
  // points at it.
  std::filesystem::create_directories(dir + "/sessions/2025/01/01");
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/state_5.sqlite").c_str(), &db);
  // The trailing "begin;" opens one transaction, so the thousands of inserts below are committed
  // together at the end rather than one by one.
  sqlite3_exec(db,
               "create table threads (id text primary key, cwd text, archived integer, preview text, "
               "thread_source text, name text, title text, updated_at_ms integer, updated_at integer, "
               "rollout_path text, originator text); begin;",
               nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = fmt::format("019a0000-0000-7000-8000-{:012}", i);
    const std::string rollout = dir + "/sessions/2025/01/01/rollout-2025-01-01T00-00-00-" + id + ".jsonl";
    std::ofstream(rollout) << "{\"type\":\"session_meta\"}\n";
    // The values follow the column order of the create statement: id, cwd, archived 0, preview,
    // thread_source 'user', name null, title, updated_at_ms, updated_at 0, rollout_path and
    // originator. The value 1700000000000 + i gives each thread its own update time.
    const std::string sql = fmt::format(
        "insert into threads values ('{}', '/srv/work/project-{}', 0, 'task {}', 'user', null, "
        "'task {}', {}, 0, '{}', 'codex_cli_rs');",
        id, i % 100, i, i, 1700000000000 + i, rollout);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

const core::Paths& stores() {
  // The static is built on the first call only, by whichever benchmark runs first. All four then
  // share the same stores, and the setup is never inside a timed loop.
  static const core::Paths paths = [] {
    std::filesystem::remove_all(root());
    core::Paths p{root() + "/claude", root() + "/codex"};
    makeClaudeStore(p.ClaudeDir, count());
    makeCodexStore(p.CodexDir, count());
    return p;
  }();
  return paths;
}

void report(benchmark::State& state) {
  // kIsRate divides the counter by the elapsed time. For example, 5,000 conversations listed in 10
  // iterations taking 2 s report 25,000 conversations per second.
  state.counters["conversations_per_second"] = benchmark::Counter(
      static_cast<double>(count()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ListClaude(benchmark::State& state) {
  const core::Paths& paths = stores();
  for (auto _ : state) {
    auto list = core::ListConversations("claude", paths, core::realHost());
    // A failed listing, or one whose size differs from the number written, marks the benchmark as
    // an error rather than timing a wrong result.
    if (!list || list->size() != count()) state.SkipWithError("not every conversation was listed");
  }
  report(state);
}

void BM_StatsClaude(benchmark::State& state) {
  const core::Paths& paths = stores();
  for (auto _ : state) {
    // Sessions is compared as a signed 64-bit count, so count() is converted before the
    // comparison.
    if (core::GetStats("claude", paths, core::realHost()).Sessions != static_cast<std::int64_t>(count()))
      state.SkipWithError("count");
  }
  report(state);
}

void BM_ListCodex(benchmark::State& state) {
  const core::Paths& paths = stores();
  for (auto _ : state) {
    auto list = core::ListConversations("codex", paths, core::realHost());
    if (!list || list->size() != count()) state.SkipWithError("not every thread was listed");
  }
  report(state);
}

void BM_StatsCodex(benchmark::State& state) {
  const core::Paths& paths = stores();
  for (auto _ : state) {
    if (core::GetStats("codex", paths, core::realHost()).Sessions != static_cast<std::int64_t>(count()))
      state.SkipWithError("count");
  }
  report(state);
}

BENCHMARK(BM_ListClaude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsClaude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCodex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsCodex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
