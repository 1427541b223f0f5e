// What import needs of the file systems it writes: their free space before it starts, and
// making what it wrote durable before it reports success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/anchored_dir.h"
#include "core/base/errors.h"

namespace core {

struct diskSpace {
  std::uint64_t device = 0;     // st_dev of the file system
  std::uint64_t available = 0;  // bytes an unprivileged user may still write
};

// The file system that holds path, or, when path does not exist yet, its nearest existing
// ancestor. The system's error when none can be examined.
Result<diskSpace> diskSpaceAt(const std::string& path);

// The file systems written during a job. New files are not synced one by one (thousands of
// fsyncs would dominate an import); instead each file system is synced once at the end, which
// on Linux also writes the folder entries of every rename into it.
class syncList {
 public:
  syncList() = default;
  syncList(const syncList&) = delete;
  syncList& operator=(const syncList&) = delete;

  // Remembers the file system of a folder written into.
  void add(const DirFd& dir);
  // syncfs once per remembered file system; the first error, if any.
  Status syncAll() const;

 private:
  std::vector<std::pair<std::uint64_t, DirFd>> systems_;
};

// Flushes one open file to disk; the system's error, naming path.
Status syncFd(int fd, const std::string& path);
// Flushes the file or folder at path to disk (a folder: the names in it, so that a file made
// or renamed there lasts); the system's error of opening or syncing it.
Status syncPath(const std::string& path);

}  // namespace core
