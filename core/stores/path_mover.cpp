/*
 * Finds the home folder at the start of a path and moves paths from old homes to this computer's
 * home. newPathMover keeps the distinct non-empty candidates, compared by the style's foldKey of
 * the cleaned path. The new home is seeded into that set first, so a candidate naming it is
 * dropped. move then tries the kept homes in that order, and the first match wins.
 */
#include "core/stores/path_mover.h"

#include <set>

#include "core/base/text.h"

namespace core {

namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of "NAME" at the start of s: bytes up to the next separator, at least one.
std::size_t nameLength(std::string_view s, char separator) {
  const std::size_t n = s.find(separator);
  return n == std::string_view::npos ? s.size() : n;
}

std::string windowsHome(std::string_view path) {
  constexpr std::string_view kLong = R"(\\?\)";
  if (text::hasPrefix(path, kLong)) path.remove_prefix(kLong.size());
  constexpr std::string_view kUsers = R"(:\users\)";
  if (path.size() < 1 + kUsers.size() || !isLetter(path[0])) return "";
  if (!text::equalFold(path.substr(1, kUsers.size()), kUsers)) return "";
  const std::size_t name = nameLength(path.substr(1 + kUsers.size()), '\\');
  return name == 0 ? "" : std::string(path.substr(0, 1 + kUsers.size() + name));
}

std::string posixHome(std::string_view path) {
  // "/root" must be whole or followed by "/", so "/rootx" is no home.
  if (path == "/root" || text::hasPrefix(path, "/root/")) return "/root";
  for (std::string_view top : {"/home/", "/Users/"}) {
    if (!text::hasPrefix(path, top)) continue;
    const std::size_t name = nameLength(path.substr(top.size()), '/');
    return name == 0 ? "" : std::string(path.substr(0, top.size() + name));
  }
  return "";
}

}  // namespace

std::string pathMover::move(std::string_view path) const {
  if (newHome.empty()) return std::string(path);
  const bool oneStyle = style.kind() == newStyle.kind();
  const bool longPrefix = style.hasLongPrefix(path);
  const std::string_view p = longPrefix ? path.substr(4) : path;
  for (const std::string& home : oldHomes) {
    const auto rest = style.cutPrefix(p, style.clean(home));
    // Matches only at an element boundary: home "/home/ann" does not take "/home/anna".
    if (!rest || (!rest->empty() && !style.isSeparator((*rest)[0]))) continue;
    if (!oneStyle) return newHome + newStyle.fromSlash(style.toSlash(*rest));
    return std::string(longPrefix ? path.substr(0, 4) : "") + newHome + std::string(*rest);
  }
  return std::string(path);
}

pathMover newPathMover(PathStyle style, PathStyle newStyle, std::string newHome,
                       const std::vector<std::string>& candidates) {
  pathMover m{style, newStyle, {}, std::move(newHome)};
  std::set<std::string> seen;
  if (!m.newHome.empty()) seen.insert(style.foldKey(style.clean(m.newHome)));
  for (const std::string& c : candidates) {
    // A false second from insert means this folder was already kept or is newHome.
    if (c.empty() || !seen.insert(style.foldKey(style.clean(c))).second) continue;
    m.oldHomes.push_back(c);
  }
  return m;
}

std::string guessHome(PathStyle style, std::string_view path) {
  return style.isWindows() ? windowsHome(path) : posixHome(path);
}

}  // namespace core
