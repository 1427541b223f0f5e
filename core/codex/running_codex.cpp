#include "core/codex/running_codex.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/base/files.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/base/walk.h"
#include "core/codex/task_list.h"

namespace core {

namespace {

// /proc always holds POSIX paths, whatever style the store's texts use.
const PathStyle kProc = PathStyle::posix();

// A command line longer than this is cut in the texts: it only has to say which process.
constexpr std::size_t kCommandShown = 160;

bool isPid(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Value of name in a NUL-separated environment block; nothing when unset.
std::optional<std::string> envValue(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const std::size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    if (entry.size() > name.size() && text::hasPrefix(entry, name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The Codex home a process works on, from its environment as Codex itself decides it:
// CODEX_HOME when set and not empty, else HOME/.codex. Empty when neither is known.
std::string homeOf(const std::string& proc, std::string_view environ) {
  std::string home = envValue(environ, "CODEX_HOME").value_or("");
  if (home.empty()) {
    const std::string user = envValue(environ, "HOME").value_or("");
    if (user.empty()) return "";
    home = kProc.join(user, ".codex");
  }
  if (!kProc.isAbs(home)) home = kProc.join(procLink(kProc.join(proc, "cwd")).value_or("/"), home);
  return home;
}

enum class Use { yes, no, unknown };

// Whether the process behind proc uses the home whose resolved path is home.
Use usesHome(const std::string& proc, const std::string& home) {
  bool seen = false;
  if (const auto environ = readFile(kProc.join(proc, "environ"))) {
    seen = true;
    const std::string own = homeOf(proc, *environ);
    if (!own.empty() && resolvedPath(own) == home) return Use::yes;
  }
  if (const auto files = openFiles(proc)) {
    seen = true;
    for (const std::string& target : *files) {
      if (target == home || kProc.inside(target, home)) return Use::yes;
    }
  }
  return seen ? Use::no : Use::unknown;
}

// text as one word of a POSIX shell command line.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Result<std::vector<std::string>> taskListCodex() {
  auto out = runOutput({"tasklist", "/FO", "CSV", "/NH"});
  if (!out) return unexpected(out.error());
  return parseTaskList(*out);
}

}  // namespace

Result<std::vector<procProcess>> procProcesses(const std::string& procRoot) {
  auto names = listFolder(procRoot);
  if (!names) return unexpected(names.error());
  std::vector<std::string> pids;
  for (const std::string& name : *names) {
    if (isPid(name)) pids.push_back(name);
  }
  std::sort(pids.begin(), pids.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<procProcess> out;
  for (const std::string& pid : pids) {
    const std::string proc = kProc.join(procRoot, pid);
    const auto comm = readFile(kProc.join(proc, "comm"));
    if (!comm) continue;  // the process ended meanwhile
    out.push_back({proc, pid, std::string(text::trimSpace(*comm))});
  }
  return out;
}

std::optional<std::vector<std::string>> openFiles(const std::string& proc) {
  const std::string fdDir = kProc.join(proc, "fd");
  const auto fds = listFolder(fdDir);
  if (!fds) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& fd : *fds) {
    if (auto target = procLink(kProc.join(fdDir, fd))) out.push_back(std::move(*target));
  }
  return out;
}

std::optional<std::string> procLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The folder as the kernel names it (links resolved), or its cleaned text when it does not
// exist; open files in /proc/PID/fd are named that way.
std::string resolvedPath(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return kProc.clean(folder);
  std::string out = real;
  std::free(real);
  return out;
}

// "comm (pid N: command line)", the command line's arguments joined by blanks.
std::string describeProcess(const procProcess& p) {
  const std::string &proc = p.dir, &comm = p.name, &pid = p.pid;
  std::string command = readFile(kProc.join(proc, "cmdline")).value_or("");
  std::replace(command.begin(), command.end(), '\0', ' ');
  command = std::string(text::trimSpace(command));
  if (command.size() > kCommandShown) command = text::toValidUtf8(command.substr(0, kCommandShown)) + "…";
  if (command.empty()) return fmt::format("{} (pid {})", comm, pid);
  return fmt::format("{} (pid {}: {})", comm, pid, command);
}

Result<std::vector<std::string>> codexProcessesIn(const std::string& procRoot, const std::string& codexDir) {
  auto processes = procProcesses(procRoot);
  if (!processes) return unexpected(processes.error());
  const std::string home = resolvedPath(codexDir);
  std::vector<std::string> found;
  for (const procProcess& p : *processes) {
    if (!text::equalFold(p.name, "codex") && !text::equalFold(p.name, "ChatGPT")) continue;
    if (usesHome(p.dir, home) == Use::no) continue;
    found.push_back(describeProcess(p));
  }
  return found;
}

Result<std::vector<std::string>> RunningCodex(const std::string& codexDir, const Host& host) {
  if (host.style().isWindows()) return taskListCodex();
  return codexProcessesIn("/proc", codexDir);
}

runningCheck runningCodexCheck = RunningCodex;

Status codexStopped(const std::string& codexDir, const Host& host) {
  auto running = runningCodexCheck(codexDir, host);
  if (!running) return unexpected(Error::wrap("check running processes: ", running.error()));
  if (!running->empty()) return unexpected(codexRunningError(*running, codexDir));
  return {};
}

Error codexRunningError(const std::vector<std::string>& processes, const std::string& codexDir) {
  std::string list;
  for (const std::string& p : processes) list += (list.empty() ? "" : ", ") + p;
  // The terminal UI leaves a managed app-server running after it exits; Codex stops that one
  // itself, but only when told which home it serves.
  return Error(fmt::format("codex is running: {}; quit Codex (a background \"codex app-server\" stops with "
                           "\"CODEX_HOME={} codex app-server daemon stop\", any other with \"kill\" and its "
                           "pid), then try again",
                           list, shellQuoted(codexDir)),
               ErrorKind::codex_running);
}

}  // namespace core
