// One import or undo at a time per store and per target folder.
//
// An import and its undo change an app's store and an import target folder; two of them at
// once on the same store or target undo each other's work (one removes the other's temporary
// files, an index line is lost, both remove the same files). So each holds a lock on the
// store and one on its target for as long as it changes them.
//
// The locks are advisory flock(2) locks on open descriptors: they belong to the changeLock
// object and go with it (its destruction, or the death of the process, however it dies).
// Nothing is ever removed to release them, so a crash leaves no stale lock behind. A lock
// conflicts with every other open of the same file, in this process too: a job must not ask
// again for a lock it holds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/errors.h"

namespace core {

// The folder of a store where this program keeps what it needs to take its changes back (the
// journals and backups of imports) and the store's lock: storeRoot/ferrylog-backup/LOCK. The
// lock file stays there once created.
inline constexpr std::string_view kBackupFolder = "ferrylog-backup";
inline constexpr std::string_view kLockName = "LOCK";

// How long an import or undo waits for another one to finish before it gives up.
inline constexpr std::chrono::milliseconds kChangeLockWait{3000};

// The held locks; released on destruction. Move-only.
class changeLock {
 public:
  changeLock(changeLock&& other) noexcept;
  changeLock& operator=(changeLock&& other) noexcept;
  changeLock(const changeLock&) = delete;
  changeLock& operator=(const changeLock&) = delete;
  ~changeLock();

 private:
  friend Result<changeLock> lockForChange(const std::string&, const std::string&, std::chrono::milliseconds,
                                          const CancelToken*);
  changeLock() = default;
  void release();

  int store_ = -1;
  int target_ = -1;
};

// Takes the lock of the store at storeRoot (the file storeRoot/ferrylog-backup/LOCK, created
// with its folders when missing, mode 0600; a link there is never followed), then the lock of
// the folder target, which must exist (a link to a folder is followed: the folder is what is
// shared). An empty target takes only the store's lock. Always in this order, so that two
// callers never wait on each other in a circle.
//
// A lock another holder has is tried again about every 50 ms until wait has passed.
// Returns the held locks; or an error of kind busy naming storeRoot or target when the other
// holder keeps it past wait; the canceled error (cancel.h) when cancel is set while waiting;
// kind invalid when LOCK is not a regular file; else the system's error (a link planted at
// LOCK gives ELOOP, a target that is not a folder ENOTDIR). On any failure nothing is held.
Result<changeLock> lockForChange(const std::string& storeRoot, const std::string& target,
                                 std::chrono::milliseconds wait, const CancelToken* cancel);

}  // namespace core
