// Peak memory (and time) of the command line's inspect, import dry run, import and verify on
// the crafted packs of crafted_packs.h, each command a child process of its own in a new
// throwaway HOME (the same HOME for the four commands of one pack, which run in that order).
// A command that ends otherwise than its pack says (crafted_packs.h: Outcome), or whose peak exceeds
// the pack's bound, fails the benchmark.
//
//   bench_untrusted_packs                      the benchmark (FERRYLOG_BENCH_SMALL=1: small)
//   bench_untrusted_packs --make NAME DIR      writes the pack NAME at full size to DIR/pack.zip
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_run.h"
#include "claude_store.h"
#include "crafted_packs.h"

namespace {

struct Command {
  const char* counter;  // the counter of its peak; "<counter>_s" for its time
  std::vector<std::string> args;
};

std::vector<Command> commands(const std::string& app, const std::string& pack, const std::string& target) {
  return {{"inspect", {"inspect", pack, "--json"}},
          {"dry_run", {"import", "--app", app, pack, "--target", target, "--dry-run", "--json"}},
          {"import", {"import", "--app", app, pack, "--target", target, "--json"}},
          {"verify", {"verify", "--app", app, pack, "--target", target, "--json"}}};
}

void BM_CraftedPack(benchmark::State& state, const bench::CraftedPack& kind) {
  const int n = bench::small() ? kind.smallScale : kind.fullScale;
  for (auto _ : state) {
    const bench::Scratch scratch("ferrylog-bench-crafted");
    const std::string home = scratch.path + "/home", pack = scratch.path + "/pack.zip";
    (void)core::makeDirs(home);
    if (!kind.write(pack, n) || (kind.before && !kind.before(home, n))) {
      state.SkipWithError("the pack or its store could not be made");
      return;
    }
    for (const Command& c : commands(kind.app, pack, home + "/imported")) {
      std::vector<std::string> argv = {FERRYLOG_CLI};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const bench::ChildRun run =
          bench::runChild(argv, {home, home, "/dev/null"}, scratch.path + "/peak.txt");
      state.counters[std::string(c.counter) + "_MB"] = run.peakMB;
      state.counters[std::string(c.counter) + "_s"] = run.seconds;
      if (run.exitCode != kind.status(c.counter)) {
        state.SkipWithError((std::string(c.counter) + " ended with exit status " + std::to_string(run.exitCode)).c_str());
        return;
      }
      if (run.peakMB > kind.boundMB(n)) {
        state.SkipWithError((std::string(c.counter) + " exceeded the peak memory bound").c_str());
        return;
      }
    }
  }
  state.counters["n"] = n;
  state.counters["bound_MB"] = kind.boundMB(n);
}

int makePack(const std::string& name, const std::string& dir) {
  for (const bench::CraftedPack& kind : bench::craftedPacks()) {
    if (name != kind.name) continue;
    const bool made = kind.write(dir + "/pack.zip", kind.fullScale);
    std::printf("%s\n", made ? (dir + "/pack.zip").c_str() : "the pack could not be written");
    return made ? 0 : 1;
  }
  std::fprintf(stderr, "no pack named %s\n", name.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") return makePack(argv[2], argv[3]);
  for (const bench::CraftedPack& kind : bench::craftedPacks()) {
    benchmark::RegisterBenchmark(kind.name, BM_CraftedPack, kind)->Unit(benchmark::kSecond)->Iterations(1);
  }
  return bench::runBenchmarks(argc, argv);
}
