/*
 * Decides whether a path is too general to be a project folder, with separate rules for
 * Windows-style and POSIX-style hosts. The Windows rules compare the cleaned path, ignoring case,
 * with a drive root, home and home's usual subfolders. The POSIX rules also reject "/", every
 * folder directly below it, ancestors of home, home's dot-folders and XDG folders. With onDisk
 * they also resolve home through links and treat mount points as broad. broadFolderNamed skips
 * those disk checks for paths from another computer.
 */
#include "core/base/broad.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/xdg_dirs.h"

namespace core {

namespace {

// Folders directly in the home folder that hold everything rather than one project.
constexpr std::array<std::string_view, 8> kWindowsHomeFolders = {
    "Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "OneDrive", "AppData"};
// Checked only on POSIX, in addition to the Windows names.
constexpr std::array<std::string_view, 4> kPosixExtraHomeFolders = {"Library", ".config", ".local",
                                                                     ".cache"};

bool windowsBroad(const PathStyle& w, std::string_view path, std::string_view home) {
  // Strips a 4-byte long-path prefix before cleaning, so the prefixed and the plain forms of a
  // path get the same answer.
  if (path.size() >= 4) path = w.hasLongPrefix(path) ? path.substr(4) : path;
  const std::string p = w.clean(path);
  // A drive root such as "C:\" is 3 bytes after cleaning, so it is broad.
  if (p.size() < 4) return true;
  if (text::equalFold(p, home)) return true;
  for (std::string_view name : kWindowsHomeFolders) {
    if (text::equalFold(p, w.join(home, name))) return true;
  }
  return false;
}

// Empty when realpath fails, for example when the path does not exist; the caller then keeps only
// the given form.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool isMountPoint(const PathStyle& p, const std::string& folder) {
  struct stat self {}, up {};
  if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat(p.parent(folder).c_str(), &up) != 0) return false;
  // A folder on a different device from its parent is a mount point; stat follows links, so a link
  // to a mounted folder counts too.
  return self.st_dev != up.st_dev;
}

// With onDisk, the home's resolved form and mount points count too.
bool posixBroad(const Host& host, const PathStyle& p, std::string_view path, std::string_view homeText,
                bool onDisk) {
  const std::string folder = p.clean(path);
  // Cleaning an empty path gives ".", which is how "" is caught here.
  if (folder == "." || folder == "/") return true;
  // For example "/usr" or "/home": absolute and with "/" as parent.
  if (p.isAbs(folder) && p.parent(folder) == "/") return true;

  std::vector<std::string> homes;
  if (!homeText.empty()) {
    homes.push_back(p.clean(homeText));
    // Example: home /home/u being a link to /data/u adds /data/u, so folders under either form
    // match.
    const std::string real = onDisk ? resolved(homes.front()) : "";
    if (!real.empty() && real != homes.front()) homes.push_back(real);
  }
  for (const std::string& home : homes) {
    if (p.equal(folder, home)) return true;
    // An ancestor of home, such as /home for /home/u, contains it and so is broad.
    if (p.inside(home, folder)) return true;  // an ancestor of home
    for (std::string_view name : kWindowsHomeFolders) {
      if (p.equal(folder, p.join(home, name))) return true;
    }
    for (std::string_view name : kPosixExtraHomeFolders) {
      if (p.equal(folder, p.join(home, name))) return true;
    }
    for (const auto& [name, xdg] : xdgUserDirs(host, home)) {
      if (p.equal(folder, p.clean(xdg))) return true;
    }
  }
  // The mount-point test needs an absolute path and runs only after every name rule has failed.
  return onDisk && p.isAbs(folder) && isMountPoint(p, folder);
}

bool broad(const Host& host, std::string_view path, std::string_view home, bool onDisk) {
  const PathStyle style = host.style();
  if (style.isWindows()) return windowsBroad(style, path, home);
  return posixBroad(host, style, path, home, onDisk);
}

}  // namespace

bool broadFolderIn(const Host& host, std::string_view path, std::string_view home) {
  return broad(host, path, home, true);
}

bool broadFolderNamed(const Host& host, std::string_view path, std::string_view home) {
  return broad(host, path, home, false);
}

bool broadFolder(const Host& host, std::string_view path) {
  return broadFolderIn(host, path, host.home());
}

}  // namespace core
