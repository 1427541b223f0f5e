// The limits a POSIX file system puts on names and paths. A file whose name is longer than a
// name may be cannot be created; one whose path is longer than a path may be can be created
// through descriptors, folder by folder, but never opened, listed or removed by its path
// afterwards: every program that reads the folder by path, this one included, fails on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The longest file name, in bytes (NAME_MAX).
inline constexpr std::size_t kNameMax = 255;
// A path must be shorter than this, in bytes (PATH_MAX counts the final NUL).
inline constexpr std::size_t kPathMax = 4096;

// Why the absolute POSIX path cannot be created or not be reached by its path later: an
// element longer than kNameMax bytes, or the whole kPathMax bytes or longer. Nothing when it
// can.
std::optional<std::string_view> unreachablePath(std::string_view path);

// The first bytes of s, at most max of them, cut before a UTF-8 continuation byte so that no
// character is split.
std::string_view cutUtf8(std::string_view s, std::size_t max);

}  // namespace core
