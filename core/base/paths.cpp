/*
 * Handles paths as strings only, never touching the file system, in either a Windows style with
 * drive, device and UNC volumes or a POSIX style. volumeLength finds the prefix that clean, split,
 * base, parent and isAbs set aside before working on the rest, and join and parent finish through
 * clean. Case folding touches only foldKey, equal, cutPrefix and inside.
 */
#include "core/base/paths.h"

#include "core/base/text.h"

namespace core {

PathStyle PathStyle::native() {
#if defined(_WIN32)
  return windows();
#elif defined(__APPLE__)
  return posix(true);
#else
  return posix(false);
#endif
}

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t PathStyle::volumeLength(std::string_view p) const {
  if (!isWindows()) return 0;
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  // "\\?\C:" and "\\.\C:" device paths: the prefix and the next element.
  if (p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == '?' || p[2] == '.') &&
      isSeparator(p[3])) {
    // The element after the prefix belongs to the volume: \\?\C:\x gives 6, covering \\?\C:.
    std::size_t i = 4;
    while (i < p.size() && !isSeparator(p[i])) ++i;
    return i;
  }
  // UNC "\\host\share".
  if (p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2])) {
    // The volume runs through host and share: \\host\share\x gives 12, and a bare \\host gives 6.
    std::size_t i = 2;
    while (i < p.size() && !isSeparator(p[i])) ++i;
    if (i >= p.size()) return i;
    ++i;
    if (i < p.size() && isSeparator(p[i])) return i - 1;
    while (i < p.size() && !isSeparator(p[i])) ++i;
    return i;
  }
  return 0;
}

std::string PathStyle::volumeName(std::string_view p) const {
  return std::string(p.substr(0, volumeLength(p)));
}

std::string PathStyle::clean(std::string_view original) const {
  const std::size_t volLen = volumeLength(original);
  const std::string vol = fromSlash(original.substr(0, volLen));
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSeparator(original[0]) && isSeparator(original[1])) return vol;
    return vol + ".";
  }
  const char sep = separator();
  const bool rooted = isSeparator(path[0]);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot is the length of out that a .. may not remove: the root, or the leading .. elements a
  // relative path keeps. a/../../b gives ../b, and /.. gives /.
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !isSeparator(out.back())) out.pop_back();
        // After the element is removed, the separator before it goes too, unless it is the root.
        if (out.size() > dotdot && out.size() > (rooted ? 1u : 0u) && isSeparator(out.back())) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element except at the start or straight after the root.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !isSeparator(path[r]); ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return vol + fromSlash(out);
}

std::string PathStyle::join(const std::vector<std::string_view>& elems) const {
  std::string joined;
  bool sepNext = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (sepNext) joined += separator();
    joined += e;
    // A bare drive joins without a separator, as the system does ("C:" + "x" is "C:x").
    sepNext = !(isWindows() && joined.size() == 2 && joined[1] == ':' && isLetter(joined[0]));
  }
  // Empty elements are skipped; when nothing is left the result is empty rather than the "." that
  // clean would give.
  if (joined.empty()) return "";
  return clean(joined);
}

std::pair<std::string, std::string> PathStyle::split(std::string_view p) const {
  const std::size_t vol = volumeLength(p);
  std::size_t i = p.size();
  while (i > vol && !isSeparator(p[i - 1])) --i;
  // The head keeps its trailing separator: a/b/c splits into a/b/ and c, and C:x into C: and x.
  return {std::string(p.substr(0, i)), std::string(p.substr(i))};
}

std::string PathStyle::base(std::string_view p) const {
  if (p.empty()) return ".";
  while (!p.empty() && isSeparator(p.back())) p.remove_suffix(1);
  p = p.substr(volumeLength(p));
  std::size_t i = p.size();
  while (i > 0 && !isSeparator(p[i - 1])) --i;
  p = p.substr(i);
  // Only separators were there, so / gives the separator itself; a/b// gives b.
  if (p.empty()) return std::string(1, separator());
  return std::string(p);
}

std::string PathStyle::parent(std::string_view p) const {
  const std::size_t volLen = volumeLength(p);
  std::size_t i = p.size();
  while (i > volLen && !isSeparator(p[i - 1])) --i;
  const std::string dir = clean(p.substr(volLen, i - volLen));
  const std::string vol = fromSlash(p.substr(0, volLen));
  // For a UNC or device volume alone no dot is added, but a drive keeps it: C:x gives C:.
  if (dir == "." && volLen > 2) return vol;
  return vol + dir;
}

std::string PathStyle::ext(std::string_view p) const {
  for (std::size_t i = p.size(); i > 0; --i) {
    const char c = p[i - 1];
    if (isSeparator(c)) break;
    // The extension runs from the last dot of the final element: a.tar.gz gives .gz, and
    // dir.d/file gives nothing.
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

bool PathStyle::isAbs(std::string_view p) const {
  if (!isWindows()) return !p.empty() && p[0] == '/';
  const std::size_t l = volumeLength(p);
  // Windows needs a volume: UNC and device paths are always absolute, C:\x is, while C:x and \x
  // are not.
  if (l == 0) return false;
  if (l > 2 && isSeparator(p[0]) && isSeparator(p[1])) return true;
  p = p.substr(l);
  return !p.empty() && isSeparator(p[0]);
}

bool PathStyle::hasLongPrefix(std::string_view p) const {
  return isWindows() && text::hasPrefix(p, R"(\\?\)");
}

std::string PathStyle::stripLongPrefix(std::string_view p) const {
  return std::string(hasLongPrefix(p) ? p.substr(4) : p);
}

std::string PathStyle::fromSlash(std::string_view p) const {
  std::string out(p);
  if (isWindows()) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

std::string PathStyle::toSlash(std::string_view p) const {
  std::string out(p);
  if (isWindows()) {
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
  }
  return out;
}

std::string PathStyle::foldKey(std::string_view p) const {
  return foldCase_ ? text::lowerCase(p) : std::string(p);
}

bool PathStyle::equal(std::string_view a, std::string_view b) const {
  return foldCase_ ? text::equalFold(a, b) : a == b;
}

std::optional<std::string_view> PathStyle::cutPrefix(std::string_view s,
                                                     std::string_view prefix) const {
  // A folded prefix may differ in byte length from its match, so the size shortcut holds only
  // without folding.
  if (s.size() < prefix.size() && !foldCase_) return std::nullopt;
  if (!foldCase_) {
    if (!text::hasPrefix(s, prefix)) return std::nullopt;
    return s.substr(prefix.size());
  }
  // Walk code points so the rest starts after the folded prefix, whatever its byte length.
  std::size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= s.size()) return std::nullopt;
    const text::CodePoint a = text::decodeAt(s, i);
    const text::CodePoint b = text::decodeAt(prefix, j);
    // Each code point of s is compared folded with the next one of prefix, and the rest of s
    // starts after the last one matched.
    if (!text::equalFold(s.substr(i, a.length), prefix.substr(j, b.length))) return std::nullopt;
    i += a.length;
    j += b.length;
  }
  return s.substr(i);
}

bool PathStyle::inside(std::string_view path, std::string_view folder) const {
  if (folder.empty()) return false;
  std::string withSep(folder);
  // The added separator keeps /a/bc out of /a/b, and means a folder is not inside itself.
  if (!isSeparator(withSep.back())) withSep += separator();
  return cutPrefix(path, withSep).has_value();
}

}  // namespace core
