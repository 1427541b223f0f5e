// Whether Claude Code works on a folder being moved. A Claude Code running in the old or the
// new folder (or in one inside them) would go on writing the transcript of its conversation
// under the project folder named after where it started, and one holding a moved transcript
// open would write into the file the move takes away; either way the conversation would split.
// On Linux the check reads /proc; elsewhere there is nothing to read, and nothing is found.
#pragma once

#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"

namespace core {

// The processes of the proc file system mounted at procRoot that are Claude Code (named claude
// in any letter case, or a program whose first two arguments run Claude Code: one named
// claude, or one inside a "claude-code" folder) and whose working folder is one of folders or
// lies inside one, or that hold a file open inside one of transcriptDirs. One text each,
// "claude (pid N: command line)". Fails only when procRoot cannot be listed.
Result<std::vector<std::string>> claudeProcessesIn(const std::string& procRoot, const std::vector<std::string>& folders,
                                                   const std::vector<std::string>& transcriptDirs);

// Success when no such process runs on this computer. Else kind busy, naming each process and
// how to end it; a check that cannot run gives "check running processes: <its error>", for
// nothing shows that Claude Code is stopped.
Status claudeStopped(const std::vector<std::string>& folders, const std::vector<std::string>& transcriptDirs,
                     const Host& host);

}  // namespace core
