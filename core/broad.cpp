/*
 * Decides whether a folder is too broad to be one project's folder: a root, the home folder, an
 * ancestor of home, or a catch-all folder directly inside home. broadFolderIn picks the Windows or
 * POSIX rules by the host's path style. The Windows rules compare names without regard to case.
 * The POSIX rules also check the home's resolved real path, the folders named in user-dirs.dirs,
 * and mount points.
 */
#include "core/broad.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace core {

namespace {

// Folders directly in the home folder that hold everything rather than one project.
constexpr std::array<std::string_view, 8> kWindowsHomeFolders = {
    "Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "OneDrive", "AppData"};
// On POSIX these are checked together with kWindowsHomeFolders.
constexpr std::array<std::string_view, 4> kPosixExtraHomeFolders = {"Library", ".config", ".local",
                                                                     ".cache"};

bool windowsBroad(const PathStyle& w, std::string_view path, std::string_view home) {
  // When hasLongPrefix says so, the first four characters are dropped before the path is cleaned.
  if (path.size() >= 4) path = w.hasLongPrefix(path) ? path.substr(4) : path;
  const std::string p = w.clean(path);
  // Very short cleaned paths, such as a three-character drive root, count as broad.
  if (p.size() < 4) return true;
  // Case is ignored, and home is compared as given, without cleaning.
  if (text::equalFold(p, home)) return true;
  for (std::string_view name : kWindowsHomeFolders) {
    if (text::equalFold(p, w.join(home, name))) return true;
  }
  return false;
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  // Returns empty when the path cannot be resolved, for example when it does not exist; the caller
  // then adds no second home.
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The XDG user folders (desktop, documents, ...) named in user-dirs.dirs.
std::vector<std::string> xdgUserFolders(const Host& host, const PathStyle& p, const std::string& home) {
  std::string config = host.env("XDG_CONFIG_HOME");
  if (config.empty()) config = p.join(home, ".config");
  auto data = readFile(p.join(config, "user-dirs.dirs"));
  std::vector<std::string> out;
  if (!data) return out;
  std::string_view rest = *data;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = text::trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Here quotes are removed only when the value both starts and ends with one, and escapes are
    // left as written.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !text::hasPrefix(line, "XDG_")) continue;
    std::string_view value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // "$HOME/Music" with home "/home/u" gives "/home/u/Music".
    if (text::hasPrefix(value, "$HOME")) {
      out.push_back(p.clean(home + std::string(value.substr(5))));
    } else if (p.isAbs(value)) {
      out.push_back(p.clean(value));
    }
  }
  return out;
}

bool isMountPoint(const PathStyle& p, const std::string& folder) {
  struct stat self {}, up {};
  if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat(p.parent(folder).c_str(), &up) != 0) return false;
  // A folder on a different device from its parent is a mount point; "/" never reaches this check
  // because it is handled earlier.
  return self.st_dev != up.st_dev;
}

bool posixBroad(const Host& host, const PathStyle& p, std::string_view path, std::string_view homeText) {
  const std::string folder = p.clean(path);
  if (folder == "." || folder == "/") return true;
  // A folder directly under "/", such as "/usr" or "/home", counts as broad.
  if (p.isAbs(folder) && p.parent(folder) == "/") return true;

  std::vector<std::string> homes;
  if (!homeText.empty()) {
    homes.push_back(p.clean(homeText));
    const std::string real = resolved(homes.front());
    // A home reached through a link is checked both as given and as resolved.
    if (!real.empty() && real != homes.front()) homes.push_back(real);
  }
  for (const std::string& home : homes) {
    if (p.equal(folder, home)) return true;
    if (p.inside(home, folder)) return true;  // an ancestor of home
    for (std::string_view name : kWindowsHomeFolders) {
      if (p.equal(folder, p.join(home, name))) return true;
    }
    for (std::string_view name : kPosixExtraHomeFolders) {
      if (p.equal(folder, p.join(home, name))) return true;
    }
    for (const std::string& xdg : xdgUserFolders(host, p, home)) {
      if (p.equal(folder, xdg)) return true;
    }
  }
  // Reached only when no home rule matched.
  return p.isAbs(folder) && isMountPoint(p, folder);
}

}  // namespace

bool broadFolderIn(const Host& host, std::string_view path, std::string_view home) {
  const PathStyle style = host.style();
  if (style.isWindows()) return windowsBroad(style, path, home);
  return posixBroad(host, style, path, home);
}

bool broadFolder(const Host& host, std::string_view path) {
  return broadFolderIn(host, path, host.home());
}

}  // namespace core
