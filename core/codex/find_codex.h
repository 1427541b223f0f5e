// Where the Codex command-line program is installed: the program search path first, then
// the folders its installers use when they do not touch the search path.
#pragma once

#include <string>
#include <string_view>

#include "core/base/host.h"
#include "core/base/words.h"

namespace core {

// The message when no Codex program is found.
inline std::string_view noCodexMessage() {
  return say("找不到 codex：Codex 命令行没有装");
}

// The first executable file named "codex" in the absolute folders of the host's search path
// (a relative entry would run whatever the current folder holds), else in home/.local/bin,
// else in home/.npm-global/bin, else the most recently modified of
// home/.nvm/versions/node/*/bin/codex (the first in path order on a tie). Empty when none.
std::string findCodex(const Host& host);

}  // namespace core
