#include "core/base/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace core {

namespace {

const FileOps kSystem;
const FileOps* current = &kSystem;

}  // namespace

int FileOps::openAt(int dir, const char* name, int flags, mode_t mode) const {
  return ::openat(dir, name, flags, mode);
}

ssize_t FileOps::write(int fd, const void* data, std::size_t n) const {
  return ::write(fd, data, n);
}

int FileOps::sync(int fd) const {
  return ::fsync(fd);
}

int FileOps::syncFs(int fd) const {
  return ::syncfs(fd);
}

int FileOps::mkdirAt(int dir, const char* name, mode_t mode) const {
  return ::mkdirat(dir, name, mode);
}

int FileOps::renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) const {
  if (flags == 0) return ::renameat(fromDir, from, toDir, to);
  return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

int FileOps::linkAt(int fromDir, const char* from, int toDir, const char* to) const {
  return ::linkat(fromDir, from, toDir, to, 0);
}

int FileOps::unlinkAt(int dir, const char* name, int flags) const {
  return ::unlinkat(dir, name, flags);
}

const FileOps& fileOps() {
  return *current;
}

scopedFileOps::scopedFileOps(const FileOps& ops) : previous_(current) {
  current = &ops;
}

scopedFileOps::~scopedFileOps() {
  current = previous_;
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  const FileOps& ops = fileOps();
  if (ops.renameAt(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // Some file systems lack the flag: a hard link refuses an existing name as well.
  if (ops.linkAt(fromDir, from, toDir, to) != 0) return -1;
  // The file is in place now; a temporary name left beside it is an unfinished run's, which a
  // re-run removes.
  (void)ops.unlinkAt(fromDir, from, 0);
  return 0;
}

}  // namespace core
