/*
 * Buffers written data in memory, flushes it to a temporary file beside the target, and on commit
 * renames that file over the target. create makes missing folders and the temporary file. write
 * collects up to 1 MiB before writing. commit flushes, copies the old permissions, syncs, closes
 * and renames. The destructor closes the file and unlinks the temporary file unless commit
 * succeeded, so a failed or abandoned rewrite leaves the target untouched.
 */
#include "core/base/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/paths.h"

namespace core {

namespace {
constexpr std::size_t kBuffer = 1 << 20;
}

stagedFile::stagedFile(int fd, std::string path, std::string temp)
    : fd_(fd), path_(std::move(path)), temp_(std::move(temp)) {
  buf_.reserve(kBuffer);
}

Result<std::unique_ptr<stagedFile>> stagedFile::create(const std::string& path) {
  if (Status s = makeDirs(PathStyle::posix().parent(path)); !s) return unexpected(s.error());
  auto temp = createTempBeside(path);
  if (!temp) return unexpected(temp.error());
  return std::unique_ptr<stagedFile>(new stagedFile(temp->fd, path, std::move(temp->path)));
}

stagedFile::~stagedFile() {
  if (fd_ >= 0) ::close(fd_);
  // Runs both when commit was never called and when it failed at any step.
  if (!committed_) fileOps().unlinkAt(AT_FDCWD, temp_.c_str(), 0);
}

Status stagedFile::flush() {
  Status s = writeAll(fd_, buf_, temp_);
  buf_.clear();
  return s;
}

Status stagedFile::write(std::string_view data) {
  // Flushes first when the new data would overflow the buffer; for example, 900 KiB buffered plus
  // 200 KiB arriving writes the 900 KiB before anything else.
  if (buf_.size() + data.size() > kBuffer) {
    if (Status s = flush(); !s) return s;
  }
  // Data of 1 MiB or more goes straight to the file; the buffer was just emptied, so order is
  // kept.
  if (data.size() >= kBuffer) return writeAll(fd_, data, temp_);
  buf_.append(data);
  return {};
}

Status stagedFile::commit() {
  if (Status s = flush(); !s) return s;
  // A file rewritten keeps the permissions it had: other programs may read it as another user.
  struct stat was {};
  if (::lstat(path_.c_str(), &was) == 0 && S_ISREG(was.st_mode)) (void)::fchmod(fd_, was.st_mode & 0777);
  // The data must be on disk before the rename makes it the only copy.
  if (fileOps().sync(fd_) != 0) return unexpected(Error::fromErrno("sync", temp_, errno));
  const int fd = fd_;
  // fd_ is cleared before close, so the destructor never closes the descriptor a second time, even
  // when close fails.
  fd_ = -1;
  if (::close(fd) != 0) return unexpected(Error::fromErrno("close", temp_, errno));
  if (fileOps().renameAt(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), 0) != 0)
    return unexpected(Error::fromErrno("rename", temp_, errno));
  committed_ = true;
  return {};
}

}  // namespace core
