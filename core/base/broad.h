// Broad folders: folders too general to be treated as a project folder (a drive or file
// system root, the home folder, its well-known subfolders, mount points).
#pragma once

#include <string_view>

#include "core/base/host.h"

namespace core {

// broadFolderIn with the host's home folder.
bool broadFolder(const Host& host, std::string_view path);
// Windows style: cleaned path shorter than 4 bytes, home, or home\{Desktop, Documents, ...}.
// POSIX style: "", ".", "/", every folder directly below "/", home as given and through
// links, every ancestor of home, home's well-known and XDG user folders, mount points.
bool broadFolderIn(const Host& host, std::string_view path, std::string_view home);
// broadFolderIn by the names alone: no mount point and no link of this computer is looked at.
// For paths that come from another computer (a pack's), of which this computer's mounts and
// links say nothing.
bool broadFolderNamed(const Host& host, std::string_view path, std::string_view home);

}  // namespace core
