// How fast the working directory of Claude transcripts is found: firstCwd over a transcript
// whose first "cwd" comes after megabytes of other lines (MB/s), and claudeProjectCwds over a
// store of many transcripts (transcripts/s). FERRYLOG_BENCH_SMALL=1 shrinks both.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/claude/projects.h"
#include "core/stores/config.h"

namespace {

// Only the exact value "1" shrinks the sizes here. Any other value, even "0" or "true", leaves the
// full sizes.
bool small() {
  const char* v = std::getenv("FERRYLOG_BENCH_SMALL");
  return v && std::string(v) == "1";
}

// A throwaway folder, removed with its content at exit.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder. On
    // failure the constructor throws, so path is never left empty.
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/ferrylog-bench-cwd.XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~Scratch() { (void)core::removeAll(path); }
  std::string path;
};

const Scratch& scratch() {
  // A single folder is created on first use and shared by both benchmarks. Its destructor removes
  // it and everything in it when the program exits.
  static const Scratch s;
  return s;
}

void writeTo(const std::string& path, const std::string& bytes) {
  // The parent folder is the text before the last '/', and it is created first. Any failure to
  // create it or to write the file throws, which aborts the setup.
  if (!core::makeDirs(path.substr(0, path.rfind('/')))) throw std::runtime_error("mkdir " + path);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("write " + path);
}

// Lines such as Claude Code writes before a conversation's first message: summaries and
// snapshots full of quoted text, none of them naming the working directory.
std::string fillerLine(int n) {
  core::OrderedJson line;
  line["type"] = "summary";
  line["leafUuid"] = std::to_string(n);
  // The summary is 900 copies of one letter, cycling through a to z with n, followed by a quote
  // and backslashes. These force escape sequences into every filler line that the cwd search must
  // read past.
  line["summary"] = std::string(900, 'a' + n % 26) + " \"quoted\" C:\\path\\" + std::to_string(n);
  return core::writeJson(line) + "\n";
}

std::string cwdLine(const std::string& cwd, const std::string& session) {
  core::OrderedJson line;
  line["type"] = "user";
  line["cwd"] = cwd;
  line["sessionId"] = session;
  line["message"] = {{"role", "user"}, {"content", "Fix the failing test"}};
  return core::writeJson(line) + "\n";
}

std::string sessionId(int n) {
  char buf[40];
  // n is zero-padded to 12 digits, so each n gives a distinct session id of fixed length.
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

void BM_FirstCwdAfterOtherLines(benchmark::State& state) {
  // The target is 256 KiB in small mode and 5 MiB otherwise. The loop below stops only once at
  // least that many bytes are written, so the cwd line always starts past the target.
  const std::size_t before = small() ? std::size_t{256} << 10 : std::size_t{5} << 20;
  std::string data;
  for (int n = 0; data.size() < before; ++n) data += fillerLine(n);
  data += cwdLine("/home/me/code/app", sessionId(1));
  // Twenty more filler lines follow the cwd line, so the file does not end at the line being
  // searched for.
  for (int n = 0; n < 20; ++n) data += fillerLine(n);
  const std::string path = scratch().path + "/late-cwd.jsonl";
  writeTo(path, data);

  for (auto _ : state) {
    // The file is opened again on each iteration, so every search starts from the first byte.
    auto in = core::FileReader::open(path);
    if (!in) {
      state.SkipWithError(in.error().message().c_str());
      return;
    }
    const std::string cwd = core::firstCwd(**in);
    if (cwd != "/home/me/code/app") {
      state.SkipWithError("wrong working directory");
      return;
    }
    benchmark::DoNotOptimize(cwd);
  }
  // The rate counts every byte of the file, including the lines after the cwd line.
  const double bytes = static_cast<double>(data.size()) * static_cast<double>(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirstCwdAfterOtherLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClaudeProjectCwds(benchmark::State& state) {
  // With n % 40, the 2,000 transcripts give 50 per project. The small 100 give 3 each to the first
  // 20 projects and 2 each to the rest.
  const int transcripts = small() ? 100 : 2000;
  const int projects = 40;
  core::Config cfg;
  cfg.ClaudeDir = scratch().path + "/store";
  cfg.SyncClaude = true;
  for (int n = 0; n < transcripts; ++n) {
    const std::string cwd = "/home/me/code/project-" + std::to_string(n % projects);
    const std::string id = sessionId(n);
    // The cwd sits on the second line, behind one filler line, and eight more filler lines follow
    // it.
    std::string body = fillerLine(n) + cwdLine(cwd, id);
    for (int k = 0; k < 8; ++k) body += fillerLine(n + k);
    // Each transcript goes into the project folder that claudeProjectName derives from its cwd.
    // That is how the 40 folders the check below expects come about.
    writeTo(cfg.ClaudeDir + "/projects/" + core::claudeProjectName(cwd) + "/" + id + ".jsonl", body);
  }
  // The store is scanned once, before the loop, so only claudeProjectCwds is timed.
  const auto files = core::newMapper(cfg, core::realHost().style()).scan();
  if (!files) {
    state.SkipWithError(files.error().message().c_str());
    return;
  }
  const core::claudeAppState app;

  for (auto _ : state) {
    const core::claudeCwds cwds = core::claudeProjectCwds(*files, app);
    // One entry is expected per project folder, so the result must hold exactly 40, whatever the
    // number of transcripts.
    if (cwds.projects.size() != static_cast<std::size_t>(projects)) {
      state.SkipWithError("wrong number of project folders");
      return;
    }
    benchmark::DoNotOptimize(cwds);
  }
  state.counters["transcripts/s"] =
      benchmark::Counter(static_cast<double>(transcripts) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaudeProjectCwds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
