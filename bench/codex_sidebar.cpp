// The Codex sidebar view over a state database of 20,000 threads and 2,000 spawn edges (2,000
// and 200 when FERRYLOG_BENCH_SMALL is set), with a global state of 200 projects: the private
// copy of the database, both reads and the placing of every thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/codex/sidebar.h"
#include "core/codex/state_db.h"

namespace {

constexpr int kProjects = 200;

bool small() {
  return std::getenv("FERRYLOG_BENCH_SMALL") != nullptr;
}

std::string tid(int n) {
  std::string digits = std::to_string(n);
  return "01a277e9-0000-7000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A Codex home in a fresh temporary folder; empty on failure. Threads spread over the
// projects' folders, one in ten archived, one in twenty a chat; the edges hang the last
// threads under the first ones, in chains of up to three generations.
std::string makeStore(int threads, int edges) {
  std::string dir = core::realHost().tempDir() + "/codex-sidebar-benchXXXXXX";
  if (!mkdtemp(dir.data())) return "";
  core::Json state = core::Json::object();
  for (int p = 0; p < kProjects; ++p) {
    state["local-projects"]["p" + std::to_string(p)] = {
        {"name", "Project " + std::to_string(p)}, {"rootPaths", {"/work/project-" + std::to_string(p)}}};
  }
  for (int i = 0; i < threads; i += 20) state["projectless-thread-ids"].push_back(tid(i));
  if (!core::writeAtomic(dir + "/.codex-global-state.json", core::writeJson(state))) return "";

  auto db = core::openSqlite(dir + "/state_5.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db ||
      !exec(db->get(),
            "create table threads (id text primary key, rollout_path text, updated_at integer, "
            "updated_at_ms integer, cwd text, title text, name text, archived integer, thread_source text, "
            "preview text, originator text);"
            "create table thread_spawn_edges (parent_thread_id text, child_thread_id text primary key, "
            "status text); begin")) {
    return "";
  }
  for (int i = 0; i < threads; ++i) {
    const bool sub = i >= threads - edges;
    const std::string values = "('" + tid(i) + "', '/r/" + tid(i) + ".jsonl', 1700000000, " +
                               std::to_string(1700000000000LL + i) + ", '/work/project-" +
                               std::to_string(i % kProjects) + "', 'Thread " + std::to_string(i) +
                               "', NULL, " + (i % 10 == 9 ? "1" : "0") + ", '" + (sub ? "subagent" : "user") +
                               "', 'Prompt', 'codex_cli_rs')";
    if (!exec(db->get(), "insert into threads values " + values)) return "";
    if (sub) {
      const int parent = (i - (threads - edges)) * 3 % (threads - edges);
      if (!exec(db->get(),
                "insert into thread_spawn_edges values ('" + tid(parent) + "', '" + tid(i) + "', 'open')")) {
        return "";
      }
    }
  }
  return exec(db->get(), "commit") ? dir : "";
}

void BM_CodexSidebar(benchmark::State& state) {
  const int threads = small() ? 2000 : 20000;
  const int edges = small() ? 200 : 2000;
  const std::string dir = makeStore(threads, edges);
  if (dir.empty()) {
    state.SkipWithError("cannot build the store");
    return;
  }
  std::size_t shown = 0;
  int hidden = 0;
  for (auto _ : state) {
    auto view = core::codexSidebar(dir, core::realHost());
    if (!view) {
      state.SkipWithError("no sidebar view");
      break;
    }
    shown = view->shown.size();
    hidden = view->hidden;
    benchmark::DoNotOptimize(view);
  }
  (void)core::removeAll(dir);
  state.counters["threads"] = threads;
  state.counters["spawn_edges"] = edges;
  state.counters["shown"] = static_cast<double>(shown);
  state.counters["hidden"] = hidden;
  state.counters["threads_per_second"] = benchmark::Counter(
      static_cast<double>(threads) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodexSidebar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
