/*
 * Checks a path element by element against the name and path limits, and cuts strings on UTF-8
 * character boundaries.
 */
#include "core/base/name_limits.h"

#include "core/base/words.h"

namespace core {

std::optional<std::string_view> unreachablePath(std::string_view path) {
  if (path.size() >= kPathMax) return say("路径太长，这台电脑的程序打不开");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - start > kNameMax) return say("名字太长，这台电脑上建不了这个文件");
    start = slash + 1;
  }
  return std::nullopt;
}

std::string_view cutUtf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[max] exists because s is longer than max; stepping back over continuation bytes ends the cut
  // at a character's first byte.
  std::size_t keep = max;
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  return s.substr(0, keep);
}

}  // namespace core
