// The kind of computer a pack was made on, told by the form of the paths it recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/pack/zip_reader.h"

namespace core {

// "windows", "macos", "linux", "posix" (Linux or macOS, nothing tells which), or "" when
// nothing tells. From the manifest's home folder when it has one: a drive letter or a "\\"
// share is Windows, a folder under /Users macOS, any other Linux. Else from the first
// workspace entry: a drive letter ("workspace/C/...") is Windows, "workspace/_/..." a POSIX
// computer.
std::string packSystem(std::string_view home, const std::vector<ZipEntry>& entries);

// The path style of the pack's old paths: Windows for "windows", the POSIX style that ignores
// case for "macos" (its file system does), else host (nothing tells otherwise).
PathStyle packPathStyle(std::string_view system, const PathStyle& host);

// The system's name as a user reads it: "Windows", "macOS", "Linux", "Linux 或 macOS"; "" for "".
std::string_view packSystemLabel(std::string_view system);

}  // namespace core
