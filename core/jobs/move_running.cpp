/*
 * Finds running Claude Code processes that would keep writing into folders or transcripts being
 * moved, by reading a proc file system. claudeProcessesIn lists the processes, keeps those
 * isClaudeCode accepts, and matches each one's working folder and open files against resolved
 * folder lists. claudeStopped runs that check on /proc and turns any match into a busy error.
 */
#include "core/jobs/move_running.h"

#include <string_view>

#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/codex/running_codex.h"

namespace core {

namespace {

// Paths under proc always use forward slashes, whatever the host's own style.
const PathStyle kProc = PathStyle::posix();

bool inAny(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (path == folder || kProc.inside(path, folder)) return true;
  }
  return false;
}

// Whether a process is Claude Code: by its name, or by the program its interpreter runs.
bool isClaudeCode(const procProcess& p) {
  if (text::equalFold(p.name, "claude")) return true;
  // An unreadable cmdline reads as empty, and then only the name test above decides.
  const std::string cmdline = readFile(kProc.join(p.dir, "cmdline")).value_or("");
  std::string_view rest = cmdline;
  // cmdline holds NUL-separated arguments. Only the first two are tried: the program, and the
  // script an interpreter runs.
  for (int i = 0; i < 2 && !rest.empty(); ++i) {
    const std::string_view arg = rest.substr(0, rest.find('\0'));
    if (text::equalFold(kProc.base(arg), "claude") || arg.find("/claude-code/") != std::string_view::npos) return true;
    // The min covers a last argument that has no NUL after it.
    rest.remove_prefix(std::min(rest.size(), arg.size() + 1));
  }
  return false;
}

std::vector<std::string> resolvedAll(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) out.push_back(resolvedPath(p));
  return out;
}

}  // namespace

Result<std::vector<std::string>> claudeProcessesIn(const std::string& procRoot, const std::vector<std::string>& folders,
                                                   const std::vector<std::string>& transcriptDirs) {
  auto processes = procProcesses(procRoot);
  if (!processes) return unexpected(processes.error());
  // Both lists are resolved so they can be compared with the link targets read from proc.
  const std::vector<std::string> places = resolvedAll(folders), dirs = resolvedAll(transcriptDirs);
  std::vector<std::string> found;
  for (const procProcess& p : *processes) {
    if (!isClaudeCode(p)) continue;
    const auto cwd = procLink(kProc.join(p.dir, "cwd"));
    bool uses = cwd && inAny(*cwd, places);
    // Open files that cannot be listed count as none, and the working folder alone decides.
    for (const std::string& file : openFiles(p.dir).value_or(std::vector<std::string>())) uses = uses || inAny(file, dirs);
    if (uses) found.push_back(describeProcess(p));
  }
  return found;
}

Status claudeStopped(const std::vector<std::string>& folders, const std::vector<std::string>& transcriptDirs,
                     const Host& host) {
  // On Windows no check runs and success is returned.
  if (host.style().isWindows()) return {};
  auto running = claudeProcessesIn("/proc", folders, transcriptDirs);
  if (!running) return unexpected(Error::wrap("check running processes: ", running.error()));
  if (running->empty()) return {};
  std::string list;
  // The names are joined with a separator from say, with none before the first.
  for (const std::string& p : *running) list += std::string(list.empty() ? "" : say("、")) + p;
  return unexpected(Error(sayf("Claude Code 还在用要移动的文件夹或对话：{}；请先退出它（在它里面输入 /exit，"
                               "或者用 kill 加上 pid 结束它），再移动",
                               list),
                          ErrorKind::busy));
}

}  // namespace core
