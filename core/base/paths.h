// Path handling as text, in the two styles the program knows: POSIX (Linux, macOS) and
// Windows (drive letters, "\" separators, the long-path prefix "\\?\"). Packs travel between
// machines, so both styles are available on every host and chosen at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

class PathStyle {
 public:
  enum class Kind { posix, windows };

  // POSIX; folder comparisons ignore case only where the file system does (macOS).
  static PathStyle posix(bool foldCase = false) { return PathStyle(Kind::posix, foldCase); }
  // Windows; folder comparisons always ignore case.
  static PathStyle windows() { return PathStyle(Kind::windows, true); }
  // The style of the machine this program runs on.
  static PathStyle native();

  Kind kind() const { return kind_; }
  bool isWindows() const { return kind_ == Kind::windows; }
  bool foldsCase() const { return foldCase_; }
  char separator() const { return isWindows() ? '\\' : '/'; }
  bool isSeparator(char c) const { return c == '/' || (isWindows() && c == '\\'); }

  // Lexical clean: repeated separators collapse, "." and ".." resolve, "" becomes ".".
  std::string clean(std::string_view p) const;
  // Joins the non-empty elements with the separator and cleans the result.
  std::string join(const std::vector<std::string_view>& elems) const;
  std::string join(std::string_view a, std::string_view b) const { return join({a, b}); }
  // (folder part with its trailing separator, last element).
  std::pair<std::string, std::string> split(std::string_view p) const;
  std::string base(std::string_view p) const;
  std::string parent(std::string_view p) const;
  // From the last "." of the last element, the dot included; empty when there is none.
  std::string ext(std::string_view p) const;
  // "C:" or "\\host\share" (Windows); always empty for POSIX.
  std::string volumeName(std::string_view p) const;
  bool isAbs(std::string_view p) const;

  // Windows long-path prefix "\\?\"; POSIX paths have none.
  bool hasLongPrefix(std::string_view p) const;
  std::string stripLongPrefix(std::string_view p) const;

  // "/" <-> the separator of the style.
  std::string fromSlash(std::string_view p) const;
  std::string toSlash(std::string_view p) const;

  // Comparison key of a folder: lower-cased when the style ignores case.
  std::string foldKey(std::string_view p) const;
  bool equal(std::string_view a, std::string_view b) const;
  // The rest of s after prefix, when s begins with prefix (ignoring case where the style does).
  std::optional<std::string_view> cutPrefix(std::string_view s, std::string_view prefix) const;
  // True when path lies strictly inside folder: it begins with folder + separator.
  bool inside(std::string_view path, std::string_view folder) const;

 private:
  PathStyle(Kind k, bool fold) : kind_(k), foldCase_(fold) {}
  std::size_t volumeLength(std::string_view p) const;

  Kind kind_;
  bool foldCase_;
};

}  // namespace core
