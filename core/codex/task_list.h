// The Windows task list ("tasklist /FO CSV /NH"): one CSV record a process, image name and
// process id first. Read here only for Codex's own programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"

namespace core {

// One text, image name + " (pid " + process id + ")", for every record whose image name is
// codex.exe or ChatGPT.exe in any letter case, in the order listed. Fails when the text is
// not CSV (a stray or unclosed quote) or a record's field count differs from the first's.
Result<std::vector<std::string>> parseTaskList(std::string_view csv);

}  // namespace core
