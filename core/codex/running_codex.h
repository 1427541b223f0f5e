// Whether Codex is running on this Codex home, which must not change while Codex may write
// it. On Linux the check reads /proc: a process named codex or ChatGPT counts when it uses
// this home, through its CODEX_HOME (else HOME/.codex) or an open file in it, so a Codex
// that works on another home, or the real one of the user while a test runs on its own,
// does not block. Under the Windows path style it reads the task list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"

namespace core {

// One text per running Codex process, "name (pid N: command line)"; empty when none runs.
// Fails when the process list cannot be read.
Result<std::vector<std::string>> RunningCodex(const std::string& codexDir, const Host& host);

// The check that the title restore and the import call; RunningCodex unless replaced (tests
// replace it before they start anything that calls it).
using runningCheck =
    std::function<Result<std::vector<std::string>>(const std::string& codexDir, const Host& host)>;
extern runningCheck runningCodexCheck;

// Success when runningCodexCheck finds no Codex on codexDir: the last look before a change
// Codex must not see half-made. Running processes give codexRunningError; a check that cannot
// run gives "check running processes: <its error>", for nothing shows that Codex is stopped.
Status codexStopped(const std::string& codexDir, const Host& host);

// One process of a proc file system: its folder there, its pid and its name (comm).
struct procProcess {
  std::string dir, pid, name;
};

// Every process of the proc file system mounted at procRoot, in pid order (those that end
// while it is read left out). Fails only when procRoot cannot be listed.
Result<std::vector<procProcess>> procProcesses(const std::string& procRoot);

// What the open files of the process whose proc folder is proc name (its fd links), those
// that can be read; nothing when the folder of its open files cannot be listed.
std::optional<std::vector<std::string>> openFiles(const std::string& proc);

// The target of a link of a proc folder (cwd, an open file); nothing when it cannot be read.
std::optional<std::string> procLink(const std::string& path);

// The folder as the kernel names it (links resolved), or its cleaned text when it does not
// exist: the way a proc file system names working folders and open files.
std::string resolvedPath(const std::string& folder);

// "name (pid N: command line)", the command line's arguments joined by blanks and cut when
// long; "name (pid N)" without one.
std::string describeProcess(const procProcess& process);

// The processes of a proc file system mounted at procRoot (one folder per pid with comm,
// cmdline, environ, cwd and fd/) that are named codex or ChatGPT in any letter case and use
// codexDir. A process whose environment and open files both cannot be read counts: nothing
// shows that it leaves the home alone. Fails only when procRoot cannot be listed.
Result<std::vector<std::string>> codexProcessesIn(const std::string& procRoot, const std::string& codexDir);

// The sentinel error for running processes: "codex is running: " + the texts joined by ", ",
// then how to end them (the command that stops a background app-server of codexDir among
// them); kind codex_running.
Error codexRunningError(const std::vector<std::string>& processes, const std::string& codexDir);

}  // namespace core
