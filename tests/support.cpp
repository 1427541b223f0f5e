/*
 * Gives the tests real folders under HOME that disappear at the end of their scope, small file,
 * time and text tools, and a POSIX fake host with a fixed clock. The generated store beside the
 * checkout is found through an environment variable and a manifest search, its sessions are read
 * from that manifest, and an export from it runs through the same request a user would make.
 * Process helpers poll /proc or use the core runner, and TrickleReader hands bytes out a few at a
 * time.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/base/files.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/jobs/export.h"

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the buffer must be writable; the folder goes under
  // HOME, not the system temp folder.
  std::string tmpl = std::string(std::getenv("HOME")) + "/t.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const {
  // A plain string join: t / "a/b" gives path_ + "/a/b", with rel left unnormalized.
  return path_ + "/" + std::string(rel);
}

void writeFile(const std::string& path, std::string_view content) {
  // trunc replaces earlier content, binary lets bytes such as \xff pass unchanged, and a failed
  // write throws only after it has been tried.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, which waitUntilRunning treats as "not
  // there yet".
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool waitUntilRunning(int pid, const std::string& name) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  // Polls once a millisecond, up to 60000 times. comm ends with a newline, hence name + "\n", and
  // cmdline and environ read empty until the kernel has laid them out.
  for (int i = 0; i < 60000; ++i) {
    if (!std::filesystem::exists(proc)) return false;
    const std::string comm = readFile(proc + "comm"), args = readFile(proc + "cmdline");
    if (comm == name + "\n" && !args.empty() && !readFile(proc + "environ").empty()) return true;
    usleep(1000);
  }
  return false;
}

void setMtime(const std::string& path, std::int64_t nanos) {
  timespec ts[2];
  // Splits the nanoseconds, for example 1500000000 into 1 s and 500000000 ns, and gives access and
  // modification the same time; with AT_SYMLINK_NOFOLLOW a link's own time is set.
  ts[0].tv_sec = ts[1].tv_sec = nanos / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = nanos % 1000000000;
  if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set time of " + path);
  }
}

bool hasChinese(std::string_view text) {
  std::string rest(text);
  constexpr std::string_view kMark = "(导入)";
  // Every occurrence of the mark is removed first. The rest is then decoded one code point at a
  // time, stepping by each decoded length, and tested against 0x4E00–0x9FFF.
  for (std::size_t at; (at = rest.find(kMark)) != std::string::npos;) rest.erase(at, kMark.size());
  for (std::size_t i = 0; i < rest.size();) {
    const core::text::CodePoint cp = core::text::decodeAt(rest, i);
    if (cp.value >= 0x4E00 && cp.value <= 0x9FFF) return true;
    i += cp.length;
  }
  return false;
}

core::FakeHost fakeHost(const std::string& home) {
  // HOME in vars mirrors homeDir, and temp points at the real HOME, so temporary files land on
  // disk next to TempDir folders.
  core::FakeHost h(core::PathStyle::posix());
  h.homeDir = home;
  h.vars["HOME"] = home;
  h.host = "testbox";
  h.now = 1765800000LL * 1000000000LL;  // 2025-12-15 12:00:00 UTC
  h.temp = std::getenv("HOME");
  return h;
}

const core::FakeHost& testHost() {
  // A function-local static, so it is built on first use and shared afterwards.
  static const core::FakeHost host = fakeHost(std::getenv("HOME"));
  return host;
}

std::string sharedDir() {
  const std::string dir = FERRYLOG_SHARED_DIR;
  // The directory comes from a build-time macro and counts only if its realdata folder exists.
  return core::dirExists(dir + "/realdata") ? dir : "";
}

// Returns the home only if the variable is non-empty, the shared data exists, the manifest text
// contains that exact "home" pair (a text search, so the spacing must match), and at least one of
// the two store folders is there.
std::string generatedHome() {
  const char* outer = std::getenv("FERRYLOG_TEST_OUTER_HOME");
  if (!outer || !*outer || sharedDir().empty()) return "";
  const std::string home = outer;
  const std::string manifest = readFile(sharedDir() + "/realdata/generated/manifest.json");
  if (manifest.find("\"home\": \"" + home + "\"") == std::string::npos) return "";
  return core::dirExists(home + "/.claude") || core::dirExists(home + "/.codex") ? home : "";
}

core::Status exportGenerated(const std::string& home, const std::string& app, const std::string& dest) {
  // The request uses the default store paths the fake host gives for that home; an export error is
  // passed on, and success returns an empty Status.
  const core::FakeHost host = fakeHost(home);
  core::exportRequest r;
  r.app = app;
  r.paths = core::DefaultPaths(host);
  r.dest = dest;
  auto done = core::Export(r, host);
  if (!done) return core::unexpected(done.error());
  return {};
}

std::vector<GeneratedSession> generatedSessions(std::string_view app) {
  const auto manifest = core::parseJson(readFile(sharedDir() + "/realdata/generated/manifest.json"));
  const core::Json* sessions = manifest ? core::jsonArray(*manifest, "sessions") : nullptr;
  if (!sessions) throw std::runtime_error("the generated store's manifest has no list of sessions");
  // A missing or non-string field reads as an empty string, and a non-string entry in files
  // becomes "" so that the positions of the list are kept.
  const auto text = [](const core::Json& s, std::string_view key) {
    const std::string* v = core::jsonString(s, key);
    return v ? *v : std::string();
  };
  std::vector<GeneratedSession> out;
  for (const core::Json& s : *sessions) {
    if (text(s, "app") != app) continue;
    GeneratedSession one{text(s, "label"), text(s, "id"), text(s, "cwd"), text(s, "project_folder"), {}};
    if (const core::Json* files = core::jsonArray(s, "files")) {
      for (const core::Json& f : *files) one.files.push_back(f.is_string() ? f.get<std::string>() : "");
    }
    out.push_back(std::move(one));
  }
  if (out.empty())
    throw std::runtime_error("the generated store's manifest lists no " + std::string(app) + " session");
  return out;
}

int runCommand(const std::vector<std::string>& argv, std::string* out,
               const std::vector<std::string>& extraEnv) {
  auto run = core::runToEnd(argv, extraEnv);
  // -1 when the runner cannot run the command at all; out is left untouched then.
  if (!run) return -1;
  if (out) *out = std::move(run->output);
  return run->status;
}

core::Result<std::size_t> TrickleReader::read(char* buf, std::size_t n) {
  // k is the smallest of the request, the step and the bytes left. With 10 bytes and step 4, reads
  // give 4, 4, 2 and then 0 at the end, or an error when failAtEnd is set.
  const std::size_t k = std::min({n, step_, data_.size() - pos_});
  if (k == 0 && failAtEnd_) return core::unexpected(core::Error("read: broken"));
  std::copy_n(data_.data() + pos_, k, buf);
  pos_ += k;
  return k;
}

}  // namespace testing_support
