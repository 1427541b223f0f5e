/*
 * Journals each staged file and queues its rename in batch_, with byPath_ mapping the destination
 * path to its index there. A batch is flushed once it reaches 256 files or 256 MiB. flush syncs
 * the journal before any rename, then renames each temporary file onto its name, adds the folder
 * to written_ and sets the time. discard, also run by the destructor, removes the temporary files
 * of whatever is still queued.
 */
#include "core/jobs/stager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/time.h"

namespace core {

namespace {

// A batch holds at most this many files or bytes: each staged file keeps its folder open, and
// a crash loses at most one batch of finished work (its temporary files are removed on re-run).
constexpr std::size_t kBatchFiles = 256;
constexpr std::int64_t kBatchBytes = 256 << 20;

}  // namespace

void removeTemp(const DirFd& dir, const std::string& temp) {
  ::unlinkat(dir.fd(), temp.c_str(), 0);
}

fileStager::~fileStager() {
  // Staged files not yet flushed are never renamed; only their temporary files go.
  discard();
}

Status fileStager::stage(const anchoredPlace& dest, const extracted& file, std::optional<std::int64_t> mtime,
                         std::string_view op, Json fields) {
  fields["path"] = dest.path();
  fields["size"] = file.size;
  fields["crc"] = file.crc;
  if (Status s = journal_.record(op, std::move(fields)); !s) {
    removeTemp(dest.dir, file.temp);
    return s;
  }
  // The index is taken before push_back, so it is the new entry's position; staging the same path
  // again points pending at the later file.
  byPath_[dest.path()] = batch_.size();
  batch_.push_back({dest, file, mtime});
  bytes_ += file.size;
  // The check comes after the push, so the file that fills the batch (say the 256th) is flushed
  // with it.
  if (batch_.size() >= kBatchFiles || bytes_ >= kBatchBytes) return flush();
  return {};
}

const extracted* fileStager::pending(const std::string& path) const {
  const auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : &batch_[it->second].file;
}

Status fileStager::flush() {
  if (batch_.empty()) return {};
  // Renames happen only once every line of the batch is on disk; if the sync fails, no file of the
  // batch is renamed.
  if (Status s = journal_.sync(); !s) {
    discard();
    return s;
  }
  for (std::size_t i = 0; i < batch_.size(); ++i) {
    const staged& f = batch_[i];
    const int dir = f.dest.dir.fd();
    if (::renameat(dir, f.file.temp.c_str(), dir, f.dest.name.c_str()) != 0) {
      const Error failed = Error::fromErrno("rename", f.dest.path(), errno);
      // Entries before i are already renamed, so they are dropped and discard removes only the
      // failed file and those after it.
      batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(i));
      discard();
      return unexpected(failed);
    }
    written_.add(f.dest.dir);
    if (f.mtime) {
      const std::int64_t secs = floorSeconds(*f.mtime);
      // The nanosecond time is split into seconds and remainder: 1,500,000,000 gives 1 second and
      // 500,000,000 nanoseconds.
      const timespec at{static_cast<time_t>(secs), static_cast<long>(*f.mtime - secs * kNanosPerSecond)};
      // The access and modification times are both set to the same value.
      const timespec times[2] = {at, at};
      ::utimensat(dir, f.dest.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
  batch_.clear();
  byPath_.clear();
  bytes_ = 0;
  return {};
}

void fileStager::discard() {
  for (const staged& f : batch_) removeTemp(f.dest.dir, f.file.temp);
  batch_.clear();
  byPath_.clear();
  bytes_ = 0;
}

}  // namespace core
