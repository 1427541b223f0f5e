// The default folder of the file dialogs.
#pragma once

#include <string>

#include "core/base/host.h"

namespace ferrylog {

// The desktop folder named XDG_DESKTOP_DIR in user-dirs.dirs (under $XDG_CONFIG_HOME, else
// ~/.config) when it exists, else home/Desktop when it exists, else home; empty when the home
// folder is unknown.
std::string desktop(const core::Host& host);

}  // namespace ferrylog
