// The system calls that change what is on disk, behind one seam.
//
// Import and undo must leave either the whole change or a state a re-run completes, whatever
// call fails: a full disk, a folder made read-only, a crash between two steps. Tests prove that
// by failing the Nth call of a run for every N (LevelDB's fault-injection Env is the model), so
// every write path of the core goes through fileOps() instead of calling the system directly.
// The calls keep the system's conventions: -1 (or nonzero) with errno set on failure.
//
// The seam is process-wide rather than carried by Host: the base helpers that write (atomic
// writes, folder creation, syncs) are called from every layer, and they know no Host. Only
// tests replace it (scopedFileOps), before the code under test runs; it is not for threads
// that change it while others write.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace core {

class FileOps {
 public:
  virtual ~FileOps() = default;

  virtual int openAt(int dir, const char* name, int flags, mode_t mode) const;
  virtual ssize_t write(int fd, const void* data, std::size_t n) const;
  virtual int sync(int fd) const;    // fsync
  virtual int syncFs(int fd) const;  // syncfs: every file of the file system that holds fd
  virtual int mkdirAt(int dir, const char* name, mode_t mode) const;
  // renameat2; flags 0 or RENAME_NOREPLACE.
  virtual int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) const;
  virtual int linkAt(int fromDir, const char* from, int toDir, const char* to) const;
  virtual int unlinkAt(int dir, const char* name, int flags) const;
};

// The calls in force: the system's own unless a test installed others.
const FileOps& fileOps();

// Installs ops for the life of this object (tests only), then puts back what was there.
class scopedFileOps {
 public:
  explicit scopedFileOps(const FileOps& ops);
  ~scopedFileOps();
  scopedFileOps(const scopedFileOps&) = delete;
  scopedFileOps& operator=(const scopedFileOps&) = delete;

 private:
  const FileOps* previous_;
};

// rename that never replaces: renameat2 with RENAME_NOREPLACE, or, on a file system without
// it, link + unlink (link refuses an existing name too). 0, or -1 with errno (EEXIST when
// something is at to).
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

}  // namespace core
