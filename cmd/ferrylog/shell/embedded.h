// Files carried inside the program, built from cmd/ferrylog/frontend, shell/ and the packaging.
#pragma once

#include <string_view>

namespace ferrylog {

// frontend/index.html
std::string_view indexHtml();
// shell/bridge.js: defines window.ferrylogHost before the page runs.
std::string_view bridgeScript();
// packaging/icons/org.ferrylog.ferrylog.svg: the window's icon.
std::string_view iconSvg();

}  // namespace ferrylog
