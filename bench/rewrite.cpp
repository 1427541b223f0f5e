// The transcript rewriter over one large transcript, against sed doing the same literal
// replacements and against cat (the floor: reading and writing the bytes). The transcript:
// 500 MB (5 MB when FERRYLOG_BENCH_SMALL=1) of Claude Code lines with many paths (working
// folders, files written, directory listings, doubly escaped JSON in tool results, look-alike
// paths that must stay) and long tool outputs, the longest line 8 MB (1 MB small). The rewriter
// is the one an import into a fresh target builds for 10 workspaces and 2 old homes, once for a
// pack made on Linux and once for one made on Windows, whose paths take "/" for every separator
// after the workspace (sed only replaces the workspaces, so it does less there). The three
// sides run as child processes one after the other in every round, after a warm-up round;
// the counters are medians over the rounds, peak memory is the child's maximum resident set.
//
//   bench_rewrite                          the benchmark
//   bench_rewrite --make DIR [windows]     writes DIR/transcript.jsonl, prints the sed script
//   bench_rewrite --copy-child linux|windows DIR OUT
//                                          (internal) rewrites DIR/transcript.jsonl into OUT
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_run.h"
#include "core/base/files.h"
#include "core/base/host.h"
#include "core/base/io.h"
#include "core/base/json.h"
#include "core/stores/relocate.h"

namespace {

bool small() {
  const char* v = std::getenv("FERRYLOG_BENCH_SMALL");
  return v && std::string(v) == "1";
}

// The computer the pack comes from: its paths' style, its homes and the pack's workspaces (the
// second old home is the one of a laptop the user worked on too), and paths that only look like
// a workspace's.
struct Source {
  core::PathStyle style;
  std::string oldHome, otherHome;
  std::vector<std::string> workspaces;
  std::vector<std::string> decoys;
  std::string sep;
};

const Source& linuxSource() {
  static const Source s{core::PathStyle::posix(),
                        "/home/mika",
                        "/Users/mika",
                        {"/home/mika/code/project-0", "/home/mika/code/project-1", "/home/mika/code/project-2",
                         "/home/mika/code/web-site", "/home/mika/code/渡帆 项目/café", "/home/mika/code/R&D notes",
                         "/srv/mika/api-server", "/srv/mika/data-pipeline", "/Users/mika/work/ios-app",
                         "/home/mika/Documents/Codex/2025-06-01/chat"},
                        {"/home/mika/code/project-10", "/home/mika2", "/srv/mika/api-server-old",
                         "/usr/lib/python3/dist-packages", "/tmp/build"},
                        "/"};
  return s;
}

// A Windows computer's: the same workspaces under drive letters; its paths are written with
// backslashes, and now and then with slashes or a lower-case drive letter (Words::path), and
// every separator after the workspace becomes "/" on the way.
const Source& windowsSource() {
  static const Source s{core::PathStyle::windows(),
                        "C:\\Users\\mika",
                        "D:\\mika",
                        {"C:\\Users\\mika\\code\\project-0", "C:\\Users\\mika\\code\\project-1",
                         "C:\\Users\\mika\\code\\project-2", "C:\\Users\\mika\\code\\web-site",
                         "C:\\Users\\mika\\code\\渡帆 项目\\café", "C:\\Users\\mika\\code\\R&D notes",
                         "D:\\srv\\api-server", "D:\\srv\\data-pipeline", "D:\\mika\\work\\ios-app",
                         "C:\\Users\\mika\\Documents\\Codex\\2025-06-01\\chat"},
                        {"C:\\Users\\mika\\code\\project-10", "C:\\Users\\mika2", "D:\\srv\\api-server-old",
                         "C:\\Program Files\\nodejs", "C:\\Windows\\Temp\\build"},
                        "\\"};
  return s;
}

const Source& sourceNamed(std::string_view name) { return name == "windows" ? windowsSource() : linuxSource(); }

// The rewriter of an import of the source's workspaces into target.
core::lineRewriter importRewriter(const Source& source, const std::string& dir) {
  static const core::FakeHost host = [&] {
    core::FakeHost h(core::PathStyle::posix());
    h.homeDir = "/home/new";
    return h;
  }();
  auto r = core::relocator::newRelocator(
      host, dir + "/target",
      core::newPathMover(source.style, core::PathStyle::posix(), "/home/new", {source.oldHome, source.otherHome}),
      source.oldHome);
  for (const std::string& w : source.workspaces) r.place(w);
  return r.rewriter();
}

class Words {
 public:
  Words(const Source& source, std::uint64_t seed) : source_(source), rng_(seed) {}
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::string word() {
    static const char* const words[] = {"user",   "request", "handler", "config", "parse",  "buffer",
                                        "index",  "value",   "result",  "error",  "cache",  "session",
                                        "worker", "stream",  "record",  "schema", "router", "status",
                                        "retry",  "数据",    "配置"};
    return words[below(std::size(words))];
  }
  std::string sentence(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + word();
    return s;
  }
  // A path inside a workspace, now and then one that only looks like one.
  std::string path() {
    const std::vector<std::string>& from = below(8) == 0 ? source_.decoys : source_.workspaces;
    std::string base = from[below(from.size())];
    if (below(6) == 0) base = below(2) ? source_.oldHome : source_.otherHome;
    std::string p = base + "/src/" + word() + "/" + word() + "_" + std::to_string(below(100)) + ".ts";
    if (source_.sep == "/") return p;
    std::string sep = below(4) == 0 ? "/" : source_.sep;  // tool arguments also use slashes
    for (std::size_t at = 0; (at = p.find('/', at)) != std::string::npos; at += sep.size()) p.replace(at, 1, sep);
    if (below(5) == 0) p[0] = static_cast<char>(p[0] - 'A' + 'a');  // the drive letter's case varies
    return p;
  }
  const Source& source() const { return source_; }
  std::string code(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
      s += below(10) == 0 ? "import { " + word() + " } from '" + path() + "';\n"
                          : "  const " + word() + " = " + word() + "(" + word() + ", " +
                                std::to_string(below(999)) + ");\n";
    }
    return s;
  }

 private:
  const Source& source_;
  std::mt19937_64 rng_;
};

// One line of a Claude Code transcript.
std::string line(Words& w, int n, std::size_t longLine) {
  const std::string cwd = w.source().workspaces[static_cast<std::size_t>(n) % 3];
  core::OrderedJson j = {
      {"parentUuid", "p" + std::to_string(n)}, {"cwd", cwd}, {"sessionId", "s-1"}, {"type", "user"}};
  core::OrderedJson content;
  switch (n % 6) {
    case 0:
      content = "请 " + w.sentence(12) + " in " + w.path();
      break;
    case 1:
      j["type"] = "assistant";
      content = core::OrderedJson::array(
          {{{"type", "tool_use"},
            {"name", "Write"},
            {"input", {{"file_path", w.path()}, {"content", w.code(1500 + w.below(4000))}}}}});
      break;
    case 2: {  // a listing: paths on every line
      std::string out;
      for (std::size_t i = 0, k = 40 + w.below(200); i < k; ++i) out += w.path() + "\n";
      content = core::OrderedJson::array({{{"type", "tool_result"}, {"content", out}}});
      break;
    }
    case 3: {  // a JSON document inside the result: its paths are escaped twice
      const core::OrderedJson inner = {{"cwd", cwd}, {"files", {w.path(), w.path(), w.path()}}};
      content = core::OrderedJson::array({{{"type", "tool_result"}, {"content", core::writeJson(inner)}}});
      break;
    }
    case 4:  // a long tool output: a file read whole
      content = core::OrderedJson::array(
          {{{"type", "tool_result"}, {"content", w.code(n % 600 == 4 ? longLine : 2000 + w.below(30000))}}});
      break;
    default:
      content = core::OrderedJson::array({{{"type", "text"}, {"text", w.sentence(30)}}});
  }
  j["message"] = {{"role", j["type"]}, {"content", content}};
  return core::writeJson(j) + "\n";
}

struct Transcript {
  std::int64_t bytes = 0;
  std::int64_t longest = 0;
};

Transcript makeTranscript(const Source& source, const std::string& path) {
  const std::int64_t size = small() ? 5'000'000 : 500'000'000;
  const std::size_t longLine = small() ? 1'000'000 : 8'000'000;
  Words w(source, 20250601);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  Transcript t;
  for (int n = 0; t.bytes < size; ++n) {
    const std::string l = line(w, n, longLine);
    f.write(l.data(), static_cast<std::streamsize>(l.size()));
    t.bytes += static_cast<std::int64_t>(l.size());
    t.longest = std::max(t.longest, static_cast<std::int64_t>(l.size()));
  }
  if (!f.flush()) throw std::runtime_error("cannot write " + path);
  return t;
}

// The same replacements for sed, as literal texts: every distinct `from` in the rewriter's order.
std::string sedScript(const core::lineRewriter& rw) {
  const auto quote = [](const std::string& s, std::string_view special) {
    std::string q;
    for (char c : s) {
      if (special.find(c) != std::string_view::npos) q += '\\';
      q += c;
    }
    return q;
  };
  std::string script;
  std::set<std::string> seen;
  for (const core::rewritePair& p : rw.pairs()) {
    if (seen.insert(p.from).second)
      script += "s#" + quote(p.from, "\\.*[]^$#") + "#" + quote(p.to, "\\&#") + "#g\n";
  }
  return script;
}

const char* const kSources[] = {"linux", "windows"};

void BM_RewriteVsSedAndCat(benchmark::State& state) {
  const std::string sourceName = kSources[state.range(0)];
  const Source& source = sourceNamed(sourceName);
  state.SetLabel(sourceName);
  const bench::Scratch scratch("ferrylog-bench-rewrite");
  const std::string& dir = scratch.path;
  const std::string in = dir + "/transcript.jsonl", out = dir + "/out.jsonl";
  const Transcript transcript = makeTranscript(source, in);
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script = dir + "/replace.sed";
  std::ofstream(script) << sedScript(importRewriter(source, dir));
  const std::vector<std::vector<std::string>> sides = {
      {self, "--copy-child", sourceName, dir, "/dev/stdout"}, {"env", "LC_ALL=C", "sed", "-f", script, in}, {"cat", in}};
  const char* const names[] = {"ours", "sed", "cat"};
  std::vector<double> times[3], peaks[3];
  const auto timed = [&](std::size_t side) {
    return bench::runChild(sides[side], {"", "", out}, dir + "/peak.txt");
  };
  for (std::size_t i = 0; i < 3; ++i) (void)timed(i);  // warms the page cache
  for (auto _ : state) {
    for (std::size_t i = 0; i < 3; ++i) {
      const bench::ChildRun run = timed(i);
      if (!run.ok) state.SkipWithError((std::string(names[i]) + " failed").c_str());
      times[i].push_back(run.seconds);
      peaks[i].push_back(run.peakMB);
      if (i == 0) state.SetIterationTime(run.seconds);
    }
  }
  const double mb = static_cast<double>(transcript.bytes) / 1e6;
  const double ours = bench::median(times[0]), sed = bench::median(times[1]), cat = bench::median(times[2]);
  state.counters["input_MB"] = mb;
  state.counters["longest_line_MB"] = static_cast<double>(transcript.longest) / 1e6;
  state.counters["MB/s"] = mb / ours;
  state.counters["sed_MB/s"] = mb / sed;
  state.counters["cat_MB/s"] = mb / cat;
  state.counters["sed_over_ours"] = sed / ours;
  state.counters["ours_over_cat"] = ours / cat;
  state.counters["peak_MB"] = bench::median(peaks[0]);
  state.counters["sed_peak_MB"] = bench::median(peaks[1]);
  state.counters["cat_peak_MB"] = bench::median(peaks[2]);
}
BENCHMARK(BM_RewriteVsSedAndCat)->DenseRange(0, 1)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

// What an import does with one transcript: rewrite it from the pack into a new file.
int copyChild(const Source& source, const std::string& dir, const std::string& dest) {
  const core::lineRewriter rw = importRewriter(source, dir);
  auto in = core::FileReader::open(dir + "/transcript.jsonl");
  auto out = core::FileWriter::create(dest, 0600);
  if (!in || !out) return 1;
  const core::Status copied = rw.copy(**out, **in);
  const core::Status closed = (*out)->close();
  if (!copied || !closed) {
    std::fprintf(stderr, "rewrite: %s\n", (copied ? closed : copied).error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--copy-child")
    return copyChild(sourceNamed(argv[2]), argv[3], argv[4]);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--make") {
    const Source& source = sourceNamed(argc == 4 ? argv[3] : "linux");
    const Transcript t = makeTranscript(source, std::string(argv[2]) + "/transcript.jsonl");
    std::printf("# %lld bytes, longest line %lld\n%s", static_cast<long long>(t.bytes),
                static_cast<long long>(t.longest), sedScript(importRewriter(source, argv[2])).c_str());
    return 0;
  }
  return bench::runBenchmarks(argc, argv);
}
