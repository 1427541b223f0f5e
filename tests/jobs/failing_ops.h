// A file system whose n-th call that changes the disk fails: the runs of a job cut off at each
// of its steps.
#pragma once

#include <cerrno>

#include "core/base/file_ops.h"

namespace testing_support {

// Fails the n-th call that changes the disk with EIO, as a failing disk would.
class FailingOps : public core::FileOps {
 public:
  explicit FailingOps(int n) : n_(n) {}
  // Whether the n-th call came.
  bool reached() const { return calls_ >= n_; }

  int openAt(int dir, const char* name, int flags, mode_t mode) const override {
    return fail() ? -1 : FileOps::openAt(dir, name, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t n) const override {
    return fail() ? -1 : FileOps::write(fd, data, n);
  }
  int sync(int fd) const override { return fail() ? -1 : FileOps::sync(fd); }
  int syncFs(int fd) const override { return fail() ? -1 : FileOps::syncFs(fd); }
  int mkdirAt(int dir, const char* name, mode_t mode) const override {
    return fail() ? -1 : FileOps::mkdirAt(dir, name, mode);
  }
  int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) const override {
    return fail() ? -1 : FileOps::renameAt(fromDir, from, toDir, to, flags);
  }
  int linkAt(int fromDir, const char* from, int toDir, const char* to) const override {
    return fail() ? -1 : FileOps::linkAt(fromDir, from, toDir, to);
  }
  int unlinkAt(int dir, const char* name, int flags) const override {
    return fail() ? -1 : FileOps::unlinkAt(dir, name, flags);
  }

 private:
  bool fail() const {
    if (++calls_ != n_) return false;
    errno = EIO;
    return true;
  }

  int n_;
  mutable int calls_ = 0;
};

}  // namespace testing_support
