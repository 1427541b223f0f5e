// The XDG user folders (desktop, documents, downloads, ...) as ~/.config/user-dirs.dirs names
// them; a Chinese desktop calls them 桌面, 文档, 下载 and so on.
#pragma once

#include <map>
#include <string>

#include "core/base/host.h"

namespace core {

// Where the user's settings go: $XDG_CONFIG_HOME when absolute, else home/.config; empty when
// neither is known.
std::string configHome(const Host& host, const std::string& home);

// Variable name ("XDG_DESKTOP_DIR") -> absolute folder, read from user-dirs.dirs in
// $XDG_CONFIG_HOME (when absolute) or home/.config. Empty when the file cannot be read.
std::map<std::string, std::string> xdgUserDirs(const Host& host, const std::string& home);

}  // namespace core
