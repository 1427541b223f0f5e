/*
 * Finds the default dialog folder, trying each candidate only if it exists.
 */
#include "cmd/ferrylog/desktop.h"

#include "core/base/files.h"
#include "core/base/xdg_dirs.h"

namespace ferrylog {

std::string desktop(const core::Host& host) {
  const std::string home = host.home();
  if (home.empty()) return "";
  const auto xdg = core::xdgUserDirs(host, home);
  // A configured desktop folder that no longer exists falls through to the next choice.
  if (const auto d = xdg.find("XDG_DESKTOP_DIR"); d != xdg.end() && core::dirExists(d->second)) return d->second;
  if (std::string plain = host.style().join(home, "Desktop"); core::dirExists(plain)) return plain;
  return home;
}

}  // namespace ferrylog
