// The generated Claude store that the export and import benchmarks share: 500 conversations
// in 50 projects whose workspaces hold 20,000 files and 1 GB (20 conversations, 400 files and
// about 30 MB when FERRYLOG_BENCH_SMALL=1), a mix of source code, logs, JSON and files that
// are compressed already, the same bytes on every run.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/claude/projects.h"
#include "core/jobs/export.h"
#include "core/stores/config.h"

namespace bench {

// Only the exact value "1" selects the small store, and plan(), and through it every size below,
// follows this.
inline bool small() {
  const char* v = std::getenv("FERRYLOG_BENCH_SMALL");
  return v && std::string(v) == "1";
}

// The shape of the generated store.
struct StorePlan {
  // Projects times conversationsPerProject gives the conversation count: 50 × 10 = 500 in the full
  // plan and 4 × 5 = 20 in the small one.
  int projects;
  int conversationsPerProject;
  // The number of workspace files per project: 50 × 400 = 20,000 in the full plan and 4 × 100 =
  // 400 in the small one.
  int filesPerProject;
  std::int64_t workspaceBytes;   // all workspace files together, roughly
  std::int64_t transcriptBytes;  // one transcript, roughly
};

inline StorePlan plan() {
  // In the small plan the workspace total is 30 MB and a typical transcript is about 20 KB.
  if (small()) return {4, 5, 100, 30'000'000, 20'000};
  return {50, 10, 400, 1'000'000'000, 150'000};
}

// splitmix64: the same store on every run.
class Rng {
 public:
  // Each output depends only on the seed and on how many draws came before. Changing the order or
  // the number of draws anywhere in the generators changes every byte written after that point.
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n must be above zero, since the modulo is otherwise undefined.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // The top 53 bits are scaled into [0, 1). This makes 1 - unit() in spread() fall in (0, 1], so
  // the logarithm never sees 0.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // Log-normally spread around mean, as file sizes are.
  double spread(double mean, double sigma) {
    // z is a standard normal value, made from two uniform draws.
    const double z = std::sqrt(-2 * std::log(1 - unit())) * std::cos(6.283185307179586 * unit());
    // Subtracting sigma²/2 gives exp(sigma·z - sigma²/2) a mean of 1, so sizes average mean. Sigma
    // 1.0 spreads sizes widely, and 0.3 keeps them close to the mean.
    return mean * std::exp(sigma * z - sigma * sigma / 2);
  }

 private:
  std::uint64_t s_;
};

inline constexpr const char* kWords[] = {
    "user",    "request", "handler", "config", "parse",   "buffer", "index",  "value",   "result",  "error",
    "context", "item",    "list",    "map",    "count",   "name",   "path",   "file",    "data",    "state",
    "cache",   "token",   "session", "node",   "tree",    "queue",  "worker", "client",  "server",  "event",
    "message", "stream",  "reader",  "writer", "option",  "field",  "record", "entry",   "table",   "query",
    "schema",  "model",   "view",    "router", "payload", "header", "status", "retry",   "timeout", "limit",
    "offset",  "source",  "target",  "format", "encode",  "decode", "check",  "build",   "update",  "delete",
    "create",  "fetch",   "load",    "store",  "commit",  "batch",  "chunk",  "frame",   "socket",  "account",
    "invoice", "order",   "product", "price",  "amount",  "tax",    "report", "summary", "metric",  "label"};
inline constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Words drawn with a skew towards the first ones, as identifiers repeat in real text.
inline const char* word(Rng& r) {
  // An upper bound k is drawn first and then an index at or below it. Index 0 can come from every
  // k, but the last word only from the largest k, so early words appear far more often.
  return kWords[r.below(1 + r.below(kWordCount))];
}

inline std::string identifier(Rng& r) {
  std::string a = word(r), b = word(r);
  // Every word is lowercase ASCII, so shifting the first letter capitalises it. For example,
  // "user" and "request" become "userRequest".
  b[0] = static_cast<char>(b[0] - 'a' + 'A');
  return a + b;
}

inline void appendSourceLine(std::string& out, Rng& r, int& depth) {
  // Two spaces are written for each level of depth, before the line's kind is chosen.
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  switch (r.below(8)) {
    case 0:
      out += "if (" + identifier(r) + (r.below(2) ? " < " : " != ") + std::to_string(r.below(100)) + ") {\n";
      // Depth stops growing at 6, so later lines keep at most 12 spaces of indentation.
      if (depth < 6) ++depth;
      return;
    case 1:
      out += "// " + std::string(word(r)) + " the " + word(r) + " before the " + word(r) + " is " + word(r) +
             "d\n";
      return;
    case 2:
      out += "return " + identifier(r) + "." + word(r) + "(" + identifier(r) + ");\n";
      return;
    case 3:
      if (depth > 0) {
        // This drops two of the spaces just written, so the brace lines up with its opening if. At
        // depth 2, four spaces were written, two remain, and depth becomes 1.
        out.resize(out.size() - 2);
        --depth;
        out += "}\n";
        return;
      }
      // At depth 0 there is no open brace to close, so this case writes a declaration instead and
      // depth never goes below zero.
      [[fallthrough]];
    default:
      out += "const auto " + identifier(r) + " = " + identifier(r) + "(" + identifier(r) + ", " +
             std::to_string(r.below(4096)) + ");\n";
  }
}

inline void appendLogLine(std::string& out, Rng& r, long long& ms) {
  // INFO appears three times among six entries, so about half of the lines come out as INFO.
  static constexpr const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  // Each line moves the clock forward by 0 to 899 ms, so timestamps never go backwards.
  ms += static_cast<long long>(r.below(900));
  const long long s = ms / 1000;
  char stamp[64];
  // For example, ms = 3,723,456 gives s = 3,723, which prints as day 1 at 01:02:03.456. The day
  // wraps after 28.
  std::snprintf(stamp, sizeof stamp, "2025-03-%02lld %02lld:%02lld:%02lld.%03lld", 1 + (s / 86400) % 28,
                (s / 3600) % 24, (s / 60) % 60, s % 60, ms % 1000);
  char id[24];
  // Sixteen hex digits plus the terminating nul fit in the 24-byte buffer.
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(r.next()));
  out += std::string(stamp) + " " + kLevels[r.below(6)] + " [" + word(r) + "-" + std::to_string(r.below(8)) +
         "] " + word(r) + " " + word(r) + " id=" + id + " user=" + std::to_string(r.below(100000)) +
         " dur=" + std::to_string(r.below(2000)) + "ms\n";
}

inline void appendJsonRecord(std::string& out, Rng& r, int n) {
  core::OrderedJson rec;
  rec["id"] = n;
  rec["name"] = std::string(word(r)) + " " + word(r);
  rec["tags"] = {word(r), word(r)};
  rec["score"] = static_cast<double>(r.below(100000)) / 1000;
  rec["active"] = r.below(2) == 0;
  rec["owner"] = {{"id", r.below(5000)},
                  {"email", std::string(word(r)) + std::to_string(r.below(999)) + "@example.com"}};
  // The first record opens the array with "[", and each later one is preceded by a comma. textOf
  // cuts the text to size, so the array's end is not written.
  out += (n ? ",\n" : "[\n") + core::writeJsonIndented(rec);
}

enum class Kind { source, json, log, image, archive };

inline std::string textOf(Kind kind, std::size_t size, Rng& r) {
  // The extra 256 bytes leave room for the last line, which can run past size before the cut.
  std::string out;
  out.reserve(size + 256);
  int depth = 0;
  long long ms = 0;
  // n numbers the JSON records, and it decides which record writes the opening bracket. Callers
  // pass only source, log or json here, since makeStore sends images and archives to randomBytes.
  for (int n = 0; out.size() < size; ++n) {
    if (kind == Kind::source) appendSourceLine(out, r, depth);
    if (kind == Kind::log) appendLogLine(out, r, ms);
    if (kind == Kind::json) appendJsonRecord(out, r, n);
  }
  // The cut can fall in the middle of a line, which makes the result exactly size bytes.
  out.resize(size);
  return out;
}

inline std::string randomBytes(std::size_t size, Rng& r) {
  std::string out(size, '\0');
  // Whole 8-byte draws are copied and the last one is shortened. For size 13, the copy at i = 0
  // writes 8 bytes and the copy at i = 8 writes 5.
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = r.next();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return out;
}

inline void writeTo(const std::string& path, const std::string& bytes) {
  if (!core::makeDirs(path.substr(0, path.rfind('/')))) throw std::runtime_error("mkdir " + path);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("write " + path);
}

struct PlannedFile {
  std::string rel;
  Kind kind;
  double size;
};

// One workspace's files: mostly small sources, some JSON and logs, one large log (named as a CSV
// dump in every other project), images, archives, and in every third project a large archive.
inline std::vector<PlannedFile> workspaceFiles(int project, int count, Rng& r) {
  static constexpr const char* kSourceExt[] = {".ts", ".py", ".go",  ".rs", ".cpp",
                                               ".h",  ".js", ".css", ".md"};
  // The counts of each kind scale with count / 400. At 400 files this gives 40 JSON, 20 logs, 60
  // images and 20 archives. At 100 files it gives 10, 5, 15 and 5.
  const double unit = static_cast<double>(count) / 400;  // scales the counts of each kind
  const int json = static_cast<int>(40 * unit), logs = static_cast<int>(20 * unit);
  const int images = static_cast<int>(60 * unit), archives = static_cast<int>(20 * unit);
  std::vector<PlannedFile> files;
  // Even projects name the large log .csv and odd ones .log. Its 6e6 is a relative size, rescaled
  // later in makeStore along with all the others.
  files.push_back({"logs/big-" + std::to_string(project) + (project % 2 ? ".log" : ".csv"), Kind::log,
                   r.spread(6e6, 0.3)});
  // Only projects 0, 3, 6 and so on get the large release archive, so their source count is one
  // lower.
  if (project % 3 == 0) files.push_back({"dist/release.zip", Kind::archive, r.spread(7e6, 0.3)});
  for (int i = 0; i < json; ++i) {
    // i / 10 groups the JSON files into folders of ten. The images below go in folders of 15 and
    // the sources in folders of 20.
    files.push_back({"data/set-" + std::to_string(i / 10) + "/" + word(r) + "-" + std::to_string(i) + ".json",
                     Kind::json, r.spread(25e3, 1.0)});
  }
  for (int i = 0; i < logs; ++i) {
    files.push_back(
        {"logs/" + std::string(word(r)) + "-" + std::to_string(i) + ".log", Kind::log, r.spread(200e3, 1.0)});
  }
  for (int i = 0; i < images; ++i) {
    files.push_back({"assets/img-" + std::to_string(i / 15) + "/" + word(r) + "-" + std::to_string(i) +
                         (i % 3 ? ".png" : ".jpg"),
                     Kind::image, r.spread(100e3, 1.0)});
  }
  for (int i = 0; i < archives; ++i) {
    files.push_back(
        {"vendor/" + std::string(word(r)) + "-" + std::to_string(i) + (i % 2 ? ".zip" : ".tar.gz"),
         Kind::archive, r.spread(60e3, 1.0)});
  }
  // Sources fill whatever remains up to count. The 500 added to their size keeps even the smallest
  // source near 500 relative bytes.
  for (int i = 0; static_cast<int>(files.size()) < count; ++i) {
    files.push_back({"src/" + std::string(word(r)) + "-" + std::to_string(i / 20) + "/" + identifier(r) +
                         "-" + std::to_string(i) + kSourceExt[r.below(9)],
                     Kind::source, 500 + r.spread(7.5e3, 1.0)});
  }
  return files;
}

inline std::string sessionId(int n) {
  char buf[40];
  // n is zero-padded to 12 digits, giving one fixed-length id per conversation number.
  std::snprintf(buf, sizeof buf, "7d3f1c2a-0000-4000-8000-%012d", n);
  return buf;
}

// A Claude Code transcript: user prompts, assistant answers with tool calls writing code, and
// the tool results, until it reaches about size bytes.
inline std::string transcript(const std::string& cwd, const std::string& id, std::size_t size, Rng& r) {
  std::string out;
  std::string parent;
  // The loop stops only once size is reached, so a transcript can run past size by up to one line.
  for (int n = 0; out.size() < size; ++n) {
    core::OrderedJson line;
    // The first line has a null parentUuid. Every later line points at the uuid of the line before
    // it, set at the end of the loop, which chains the transcript into a single thread.
    line["parentUuid"] = parent.empty() ? core::OrderedJson(nullptr) : core::OrderedJson(parent);
    line["isSidechain"] = false;
    line["userType"] = "external";
    line["cwd"] = cwd;
    line["sessionId"] = id;
    line["version"] = "2.1.3";
    line["gitBranch"] = "main";
    char uuid[40];
    // 32 random bits and the line number n make each uuid distinct within a transcript.
    std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(r.next()), n);
    line["uuid"] = uuid;
    // The minutes run from 10 to 59, and the timestamp is the same again every 50 lines.
    line["timestamp"] = "2025-03-14T09:" + std::to_string(10 + n % 50) + ":12.345Z";
    // Lines cycle through three kinds: a user prompt, an assistant reply with a Write tool call,
    // then a tool result.
    if (n % 3 == 0) {
      line["type"] = "user";
      line["message"] = {{"role", "user"},
                         {"content", "Please " + std::string(word(r)) + " the " + word(r) + " so that " +
                                         identifier(r) + " handles an empty " + word(r) + "."}};
    } else if (n % 3 == 1) {
      line["type"] = "assistant";
      // The written file's content is 1,500 to 5,499 bytes of generated source.
      core::OrderedJson input = {{"file_path", cwd + "/src/" + word(r) + ".ts"},
                                 {"content", textOf(Kind::source, 1500 + r.below(4000), r)}};
      line["message"] = {
          {"model", "claude-sonnet-4-5"},
          {"role", "assistant"},
          {"content",
           {{{"type", "text"}, {"text", "I'll update the " + std::string(word(r)) + " handling."}},
            {{"type", "tool_use"}, {"id", uuid}, {"name", "Write"}, {"input", input}}}}};
    } else {
      line["type"] = "user";
      line["message"] = {
          {"role", "user"},
          {"content",
           {{{"type", "tool_result"}, {"tool_use_id", uuid}, {"content", textOf(Kind::log, 600, r)}}}}};
    }
    out += core::writeJson(line) + "\n";
    parent = uuid;
  }
  return out;
}

struct StoreTotals {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

// Lays the store out below home: .claude/projects with the transcripts, code/project-N with
// the workspaces they worked in.
inline StoreTotals makeStore(const std::string& home) {
  const StorePlan p = plan();
  Rng r(20250314);
  std::vector<std::vector<PlannedFile>> planned;
  double total = 0;
  for (int project = 0; project < p.projects; ++project) {
    planned.push_back(workspaceFiles(project, p.filesPerProject, r));
    for (const PlannedFile& f : planned.back()) total += f.size;
  }
  // The relative sizes are rescaled so the workspaces total about workspaceBytes. If the plan sums
  // to 2e9 with a target of 1e9, scale is 0.5, and a file planned at 6e6 is written as 3 MB.
  const double scale = static_cast<double>(p.workspaceBytes) / total;
  StoreTotals totals;
  for (int project = 0; project < p.projects; ++project) {
    const std::string cwd = home + "/code/project-" + std::to_string(project);
    for (const PlannedFile& f : planned[static_cast<std::size_t>(project)]) {
      // Truncation to a whole byte count makes totals.bytes fall slightly below the target.
      const auto size = static_cast<std::size_t>(f.size * scale);
      const bool random = f.kind == Kind::image || f.kind == Kind::archive;
      // Images and archives get random bytes, which do not compress. The text kinds get generated
      // lines.
      writeTo(cwd + "/" + f.rel, random ? randomBytes(size, r) : textOf(f.kind, size, r));
      totals.files += 1;
      totals.bytes += static_cast<std::int64_t>(size);
    }
    // The transcripts' folder name comes from claudeProjectName of the same cwd the workspace
    // files were written to.
    const std::string folder = home + "/.claude/projects/" + core::claudeProjectName(cwd);
    for (int c = 0; c < p.conversationsPerProject; ++c) {
      // project × conversationsPerProject + c gives every conversation in the store its own id.
      const std::string id = sessionId(project * p.conversationsPerProject + c);
      const std::string body =
          transcript(cwd, id, static_cast<std::size_t>(r.spread(p.transcriptBytes, 0.8)), r);
      writeTo(folder + "/" + id + ".jsonl", body);
      totals.files += 1;
      totals.bytes += static_cast<std::int64_t>(body.size());
    }
  }
  return totals;
}

// The size of a file; 0 when it cannot be examined.
inline std::int64_t sizeOf(const std::string& path) {
  struct stat st {};
  // A failed stat, such as for a missing file, gives 0 rather than an error.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The export as the command line runs it, of the Claude store of $HOME into the pack dest:
// the exit status of a child process (the error on the standard error stream).
inline int exportClaudeStore(const std::string& dest) {
  core::exportRequest request;
  request.app = core::kClaude;
  const core::Host& host = core::realHost();
  // The store paths come from DefaultPaths of the real host.
  request.paths = core::DefaultPaths(host);
  request.dest = dest;
  auto result = core::Export(request, host);
  // A failure is printed to standard error and gives exit status 1. Success gives 0.
  if (!result) std::fprintf(stderr, "export: %s\n", result.error().message().c_str());
  return result ? 0 : 1;
}

// Writes the store below dir/home and prints its totals: a "--make-store" command's exit status.
inline int printMadeStore(const std::string& dir) {
  // The store goes into the home folder below dir, and the printed totals count both workspace
  // files and transcripts.
  const StoreTotals t = makeStore(dir + "/home");
  std::printf("%lld files, %lld bytes\n", static_cast<long long>(t.files), static_cast<long long>(t.bytes));
  return 0;
}

}  // namespace bench
