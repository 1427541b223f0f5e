/*
 * Measures free space on the file system that will hold a path and makes writes durable.
 * diskSpaceAt climbs to the nearest existing ancestor when the path is not there yet. syncList
 * keeps one folder descriptor per device, so syncAll calls syncfs once for each file system
 * written. syncFd and syncPath flush a single file or folder.
 */
#include "core/base/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/file_ops.h"
#include "core/base/paths.h"

namespace core {

Result<diskSpace> diskSpaceAt(const std::string& path) {
  const PathStyle style = PathStyle::posix();
  std::string at = style.clean(path);
  for (;;) {
    struct statvfs vfs {};
    struct stat st {};
    // statvfs gives the free space and stat the device; both must succeed for the same path.
    // available is f_bavail times f_frsize, the space left for an unprivileged user.
    if (::statvfs(at.c_str(), &vfs) == 0 && ::stat(at.c_str(), &st) == 0) {
      return diskSpace{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
    }
    const int err = errno;
    const std::string up = style.parent(at);
    // Only a missing component moves the search up, e.g. from /a/b/new to /a/b. Any other error,
    // or reaching a path whose parent is itself, ends it with that error.
    if ((err != ENOENT && err != ENOTDIR) || up == at)
      return unexpected(Error::fromErrno("statvfs", at, err));
    at = up;
  }
}

void syncList::add(const DirFd& dir) {
  struct stat st {};
  if (::fstat(dir.fd(), &st) != 0) return;
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  // Folders on an already known device are not added, so each file system is synced once.
  const bool known = std::any_of(systems_.begin(), systems_.end(),
                                 [&](const auto& system) { return system.first == device; });
  // The stored DirFd copy keeps that folder's descriptor open until the list goes away.
  if (!known) systems_.emplace_back(device, dir);
}

Status syncList::syncAll() const {
  for (const auto& [device, dir] : systems_) {
    // Stops at the first file system whose sync fails.
    if (fileOps().syncFs(dir.fd()) != 0) return unexpected(Error::fromErrno("sync", dir.path(), errno));
  }
  return {};
}

Status syncFd(int fd, const std::string& path) {
  if (fileOps().sync(fd) != 0) return unexpected(Error::fromErrno("sync", path, errno));
  return {};
}

Status syncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  Status synced = syncFd(fd, path);
  ::close(fd);
  return synced;
}

}  // namespace core
