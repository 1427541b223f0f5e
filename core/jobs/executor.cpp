/*
 * Puts an import's staged files in place. stage writes an intent's journal line and queues it.
 * flush syncs the journal once, then renames each queued temporary file through apply, which asks
 * for a new decision when the destination changed meanwhile. byPath_ and bytes_ mirror batch_ and
 * are reset with it by flush and discard.
 */
#include "core/jobs/executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/file_ops.h"
#include "core/base/time.h"

namespace core {

namespace {

// A batch holds at most this many files or bytes: each staged file keeps its folder open, and
// a crash loses at most one batch of finished work (its temporary files are removed on re-run).
constexpr std::size_t kBatchFiles = 256;
// This is 256 MiB (268,435,456 bytes). stage flushes once either limit is reached, so the last
// file may take a batch past it.
constexpr std::int64_t kBatchBytes = 256 << 20;

}  // namespace

std::optional<fileIdentity> identityAt(const DirFd& dir, const std::string& name) {
  return identityAt(dir.fd(), name);
}

std::optional<fileIdentity> identityAt(int dir, const std::string& name) {
  struct stat st {};
  // A link, a folder and a missing name all give nothing, so replaceIfStill treats them alike.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fileIdentity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                      st.st_mtim.tv_sec * kNanosPerSecond + st.st_mtim.tv_nsec, st.st_mode & 07777};
}

int replaceIfStill(int dir, const std::string& from, const std::string& to,
                   const std::optional<fileIdentity>& expected) {
  // Two empty optionals compare equal: when no regular file was decided on and none is there, the
  // rename goes ahead.
  if (identityAt(dir, to) != expected) {
    errno = ESTALE;
    return -1;
  }
  return fileOps().renameAt(dir, from.c_str(), dir, to.c_str(), 0);
}

void setTimeAt(int dir, const std::string& name, std::int64_t nanos) {
  const std::int64_t secs = floorSeconds(nanos);
  // Splits nanos into seconds and the rest; 5,250,000,000 gives 5 s and 250,000,000 ns. Access and
  // modification time get the same value.
  const timespec t{static_cast<time_t>(secs), static_cast<long>(nanos - secs * kNanosPerSecond)};
  const timespec times[2] = {t, t};
  ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void removeTemp(const DirFd& dir, const std::string& temp) {
  fileOps().unlinkAt(dir.fd(), temp.c_str(), 0);
}

std::string_view journalOp(fateKind kind) {
  return kind == fateKind::replace ? "replace" : kind == fateKind::repair ? "repair" : "create";
}

executor::executor(importJournal& journal, syncList& written, redecideFn redecide, doneFn done)
    : journal_(journal), written_(written), redecide_(std::move(redecide)), done_(std::move(done)) {}

executor::~executor() {
  discard();
}

Status executor::stage(intent change, Json fields) {
  fields["path"] = change.dest.path();
  fields["size"] = change.file.size;
  fields["crc"] = change.file.crc;
  if (!fields.contains("mode")) fields["mode"] = change.file.mode;
  // If the line cannot be written, the change is never staged and its temporary file goes, so no
  // rename happens without a line.
  if (Status s = journal_.record(journalOp(change.fate.kind), std::move(fields)); !s) {
    removeTemp(change.dest.dir, change.file.temp);
    return s;
  }
  // A later stage for the same path overwrites the index, so pending returns the newest.
  byPath_[change.dest.path()] = batch_.size();
  bytes_ += change.file.size;
  batch_.push_back(std::move(change));
  if (batch_.size() >= kBatchFiles || bytes_ >= kBatchBytes) return flush();
  return {};
}

const extracted* executor::pending(const std::string& path) const {
  const auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : &batch_[it->second].file;
}

Status executor::flush() {
  if (batch_.empty()) return {};
  // The sync comes before any rename, so every file a crash leaves in place has its line on disk.
  if (Status s = journal_.sync(); !s) {
    discard();
    return s;
  }
  for (std::size_t i = 0; i < batch_.size(); ++i) {
    if (Status s = apply(batch_[i]); !s) {
      // Drops the changes already placed and the failing one, so discard removes only the
      // temporary files of changes not yet tried.
      batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      discard();
      return s;
    }
  }
  batch_.clear();
  byPath_.clear();
  bytes_ = 0;
  return {};
}

// One change, its precondition checked right before it; decided again while it fails.
Status executor::apply(intent& change) {
  const DirFd& dir = change.dest.dir;
  for (;;) {
    const bool replacing = change.fate.kind == fateKind::replace || change.fate.kind == fateKind::repair;
    int moved = -1;
    if (!replacing) {
      moved = renameNoReplace(dir.fd(), change.file.temp.c_str(), dir.fd(), change.dest.name.c_str());
      if (moved != 0 && errno != EEXIST)
        return unexpected(Error::fromErrno("rename", change.dest.path(), errno));
    } else {
      moved = replaceIfStill(dir.fd(), change.file.temp, change.dest.name, change.replaces);
      if (moved != 0 && errno != ESTALE) return unexpected(Error::fromErrno("rename", change.dest.path(), errno));
    }
    if (moved == 0) {
      written_.add(dir);
      if (change.mtime) setTimeAt(dir.fd(), change.dest.name, *change.mtime);
      done_(change, change.fate);
      return {};
    }
    // Something else is there now: the import never writes over it.
    if (Status s = notLanded(change); !s) return s;
    // The notLanded line is written before asking again, so an undo leaves this path alone
    // whatever happens next.
    auto again = redecide_(change);
    if (!again) {
      removeTemp(dir, change.file.temp);
      return unexpected(again.error());
    }
    auto& [fate, place] = *again;
    // A change that was to replace is never retried at another name; if its file changed, it ends
    // as skip.
    const bool lands =
        (fate.kind == fateKind::add || fate.kind == fateKind::keepBeside) && place && !replacing;
    if (!lands) {
      removeTemp(dir, change.file.temp);
      // Any other fate that cannot land is reported as skip at the original path, with the reason
      // of the new decision.
      done_(change,
            fate.kind == fateKind::skip ? fate : entryFate{fateKind::skip, change.dest.path(), fate.why});
      return {};
    }
    change.fate = fate;
    change.dest.name = place->name;
    // The retry's create line carries only path, size, crc and mode. It is synced before the next
    // rename, as flush does for a batch.
    Json line{{"path", change.dest.path()},
              {"size", change.file.size},
              {"crc", change.file.crc},
              {"mode", change.file.mode}};
    if (Status s = journal_.record("create", std::move(line)); !s) return s;
    if (Status s = journal_.sync(); !s) return s;
  }
}

Status executor::notLanded(const intent& change) {
  return journal_.record("notLanded", Json{{"path", change.dest.path()}});
}

void executor::discard() {
  for (const intent& f : batch_) removeTemp(f.dest.dir, f.file.temp);
  batch_.clear();
  byPath_.clear();
  bytes_ = 0;
}

}  // namespace core
