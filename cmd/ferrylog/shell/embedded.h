// Files carried inside the program, built from cmd/ferrylog/frontend and shell/.
#pragma once

#include <string_view>

namespace ferrylog {

// frontend/index.html
std::string_view indexHtml();
// shell/bridge.js: defines window.ferrylogHost before the page runs.
std::string_view bridgeScript();

}  // namespace ferrylog
