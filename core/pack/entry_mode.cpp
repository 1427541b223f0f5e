/*
 * Sorts a pack entry into file, folder or special, and picks its modes: a recorded 0755 creates
 * with 0777 before the umask, and a created 0400 needs ownerFix's 0600.
 */
#include "core/pack/entry_mode.h"

#include <sys/stat.h>

namespace core {

entryKind kindOf(const ZipEntry& entry) {
  const std::uint32_t type = entry.mode & S_IFMT;
  if (entry.folder() || type == S_IFDIR) return entryKind::folder;
  if (type == 0 || type == S_IFREG) return entryKind::file;
  return entryKind::special;
}

mode_t createMode(const ZipEntry& entry) {
  return 0666 | (static_cast<mode_t>(entry.mode) & 0111);
}

mode_t ownerFix(mode_t got) {
  const mode_t perms = got & 07777;
  return (perms & 0600) == 0600 ? 0 : perms | 0600;
}

}  // namespace core
