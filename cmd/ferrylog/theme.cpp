/*
 * Decides whether the desktop is dark and gives the window the matching page background, so the
 * frame matches the page before it draws.
 */
#include "cmd/ferrylog/theme.h"

#include <string>

#include "core/base/text.h"

namespace ferrylog {

bool darkTheme(std::string_view themeName, bool preferDark, std::string_view gtkThemeVariable) {
  // A non-empty GTK_THEME value replaces the settings' theme name, and lowercasing lets
  // "Adwaita-Dark" count as dark too.
  const std::string name = core::text::lowerCase(gtkThemeVariable.empty() ? themeName : gtkThemeVariable);
  return preferDark || core::text::hasSuffix(name, "-dark") || core::text::hasSuffix(name, ":dark");
}

std::uint32_t pageBackground(bool dark) {
  return dark ? 0x161412 : 0xf7f5f1;
}

}  // namespace ferrylog
