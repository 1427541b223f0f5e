// The window's own colours before the page draws: the page's background in the desktop's
// light or dark theme, so no light frame shows in a dark desktop.
#pragma once

#include <cstdint>
#include <string_view>

namespace ferrylog {

// Whether the desktop asks for dark, as the web view judges it for the page's
// prefers-color-scheme: the dark preference of GTK's settings, or a dark variant of the theme,
// named "Adwaita-dark" or "Adwaita:dark" by the settings or by GTK_THEME (gtkThemeVariable,
// which wins when set).
bool darkTheme(std::string_view themeName, bool preferDark, std::string_view gtkThemeVariable);

// The page's background (its --bg) in the dark or the light theme, as 0xRRGGBB.
std::uint32_t pageBackground(bool dark);

}  // namespace ferrylog
