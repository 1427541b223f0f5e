// A file descriptor closed when it goes out of scope, unless released first.
#pragma once

#include <unistd.h>

namespace core {

class ownedFd {
 public:
  explicit ownedFd(int fd) : fd_(fd) {}
  ~ownedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace core
