// The folder the pack dialogs start in: the one a pack was last saved to or opened from,
// kept in the program's own settings (<config home>/ferrylog/state.json), never in the stores.
#pragma once

#include <string>

#include "core/base/host.h"

namespace ferrylog {

// The folder last used when it is still there, else the desktop.
std::string packFolder(const core::Host& host);

// Keeps the folder of pack for the next dialog; nothing is kept when it cannot be written.
void rememberPackFolder(const core::Host& host, const std::string& pack);

}  // namespace ferrylog
