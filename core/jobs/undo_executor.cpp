#include "core/jobs/undo_executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/jobs/executor.h"
#include "core/jobs/extract.h"
#include "core/jobs/undo_chain.h"
#include "core/jobs/undo_grown.h"

namespace core {

namespace {

bool missing(const Result<fileSum>& sum) {
  return !sum && sum.error().is(ErrorKind::not_found);
}

// "stem (撤销前)ext", then "stem (撤销前 2)ext", ...: where a changed file goes when something
// new took its name while the undo had it aside.
std::string besideName(PathStyle style, const std::string& path, int n) {
  const std::string name = style.base(path), ext = style.ext(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  const std::string mark = n == 1 ? " (撤销前)" : " (撤销前 " + std::to_string(n) + ")";
  return style.join(style.parent(path), stem + mark + ext);
}

}  // namespace

// A file of the import once the undo has it: gone, kept (not the import's), or aside (the
// import's, at aside; empty in a dry run).
struct undoExecutor::taken {
  enum class state { gone, kept, aside } is;
  std::string aside;
};

undoExecutor::undoExecutor(const undoRequest& req, PathStyle style, const std::vector<journalView>& chain,
                           undoReport& report)
    : req_(req), style_(style), report_(report) {
  for (const journalView& view : chain) {
    for (const Json& r : view.records) {
      if (lineText(r, "op") == "undoAside") asides_[lineText(r, "path")].push_back(lineText(r, "aside"));
      if (const auto sum = lineSum(r); sum && lineText(r, "op") == "undoGrown") grownBack_[lineText(r, "path")] = *sum;
    }
  }
}

// Only a name the undo itself gives, beside path, is taken: the journal is not trusted to name
// any other file.
std::string undoExecutor::where(const std::string& path) const {
  const auto found = asides_.find(path);
  if (found == asides_.end()) return path;
  for (const std::string& aside : found->second) {
    if (style_.parent(aside) == style_.parent(path) && text::hasPrefix(aside, path + ".undo-") &&
        text::hasSuffix(aside, kTempSuffix) && fileExists(aside))
      return aside;
  }
  return path;
}

// The file at path, moved aside and checked there while it holds sum; what is not the
// import's is put back and kept with why.
Result<undoExecutor::taken> undoExecutor::take(const std::string& path, const fileSum& sum,
                                               const std::string& why) {
  std::string aside = where(path);
  if (aside == path) {
    const auto now = sumOfFile(path);
    if (missing(now)) return taken{taken::state::gone, ""};
    if (!sameSum(now, sum)) {
      keep(path, why);
      return taken{taken::state::kept, ""};
    }
    if (req_.dryRun) return taken{taken::state::aside, ""};
    auto moved = moveAside(path);
    if (!moved) return unexpected(moved.error());
    if (moved->empty()) return taken{taken::state::gone, ""};  // gone meanwhile
    aside = *moved;
  }
  if (!sameSum(sumOfFile(aside), sum)) {
    if (Status s = putBack(aside, path, why); !s) return unexpected(s.error());
    return taken{taken::state::kept, ""};
  }
  return taken{taken::state::aside, aside};
}

Status undoExecutor::takeAway(const std::string& path, const fileSum& sum, std::string_view what) {
  auto t = take(path, sum, sayf("{}在导入后改过，留着", what));
  if (!t) return unexpected(t.error());
  if (t->is == taken::state::kept) return {};
  if (t->is == taken::state::aside) {
    report_.removed.push_back(path);
    if (req_.dryRun) return {};
    if (Status s = removeAside(t->aside); !s) return s;
    changed(path);
  }
  noteRollout(path);
  return {};
}

Result<restoreOutcome> undoExecutor::restore(const std::string& path, const std::string& backup,
                                             const fileSum& sum, const Json& line, const std::string& why) {
  auto t = take(path, sum, why);
  if (!t) return unexpected(t.error());
  if (t->is == taken::state::gone) keep(path, why);
  if (t->is != taken::state::aside) return restoreOutcome::changed;
  if (req_.dryRun) return restoreOutcome::restored;
  auto landed = land(backup, path, line, t->aside);
  if (!landed) return unexpected(landed.error());
  if (Status s = removeAside(t->aside); !s) return unexpected(s.error());
  changed(path);
  return *landed ? restoreOutcome::restored : restoreOutcome::displaced;
}

Result<bool> undoExecutor::bringBack(const std::string& backup, const std::string& path, const Json& line) {
  if (req_.dryRun) return true;
  auto landed = land(backup, path, line, "");
  if (landed && *landed) changed(path);
  return landed;
}

Result<grownOutcome> undoExecutor::bringBackGrown(const grownFile& f, const Json& line) {
  std::string at = where(f.grown);
  const std::string stored = f.backup + std::string(kGrownSuffix);
  // A run cut off after the old copy came back with the new lines: the grown file, if still
  // aside, goes on into the backup folder.
  if (const auto it = grownBack_.find(f.path); it != grownBack_.end() && sameSum(sumOfFile(f.path), it->second)) {
    if (at != f.grown && !req_.dryRun) {
      if (Status s = storeGrown(at, stored); !s) return unexpected(s.error());
    }
    return grownOutcome::back;
  }
  if (!grownFrom(at, f.landed)) return grownOutcome::notGrown;
  if (req_.dryRun) return grownOutcome::back;
  if (at == f.grown) {
    auto moved = moveAside(f.grown);
    if (!moved) return unexpected(moved.error());
    if (moved->empty()) return grownOutcome::notGrown;  // gone meanwhile
    at = *moved;
  }
  const std::string temp = f.path + ".undo" + std::string(kTempSuffix);
  if (Status s = makeDirs(style_.parent(f.path)); !s) return unexpected(s.error());
  if (Status s = writeGrownBack(f.backup, at, f.landed, *f.back, f.zst, temp); !s) {
    // Left aside on a failure of the disk: the next run finishes it.
    if (!s.error().is(ErrorKind::invalid)) return unexpected(s.error());
    if (Status p = putBack(at, f.grown, sayf("移动后又改过，留着：{}", s.error().message())); !p)
      return unexpected(p.error());
    return grownOutcome::kept;
  }
  if (const auto mode = jsonInt(line, "mode")) (void)::chmod(temp.c_str(), static_cast<mode_t>(*mode) & 0777);
  // The time of the last turn: the apps sort conversations by it.
  struct stat st {};
  if (::lstat(at.c_str(), &st) == 0) setTimeAt(AT_FDCWD, temp, st.st_mtim.tv_sec * kNanosPerSecond + st.st_mtim.tv_nsec);
  const auto made = sumOfFile(temp);
  if (!made) return unexpected(made.error());
  if (Status s = appendJournal(*view_, "undoGrown", Json{{"path", f.path}, {"size", made->size}, {"crc", made->crc}}); !s)
    return unexpected(s.error());
  if (renameNoReplace(AT_FDCWD, temp.c_str(), AT_FDCWD, f.path.c_str()) != 0) {
    const int err = errno;
    // Something is at the old place: this copy already (a run cut off after it landed), or a
    // new file, which stays; so does the grown one then.
    const bool back = err == EEXIST && sameSum(sumOfFile(f.path), *made);
    (void)fileOps().unlinkAt(AT_FDCWD, temp.c_str(), 0);
    if (!back && err != EEXIST) return unexpected(Error::fromErrno("rename", f.path, err));
    if (!back) {
      if (Status p = putBack(at, f.grown, sayf("撤销时旧位置 {} 又有了新文件，留着", f.path)); !p)
        return unexpected(p.error());
      return grownOutcome::kept;
    }
  }
  (void)syncPath(style_.parent(f.path));
  changed(f.path);
  if (Status s = storeGrown(at, stored); !s) return unexpected(s.error());
  return grownOutcome::back;
}

// The grown file, aside, moved into the backup folder: renamed there, or copied where the
// backup folder lies on another file system; gone from aside either way.
Status undoExecutor::storeGrown(const std::string& aside, const std::string& dest) {
  if (Status s = makeDirs(style_.parent(dest)); !s) return s;
  if (renameNoReplace(AT_FDCWD, aside.c_str(), AT_FDCWD, dest.c_str()) == 0) return {};
  if (errno == EEXIST) {
    // Stored by a run cut off before it removed the aside.
    const auto there = sumOfFile(dest);
    if (!(there && sameSum(sumOfFile(aside), *there)))
      return unexpected(Error(sayf("{} 已经有了别的文件", dest), ErrorKind::exists));
  } else if (errno != EXDEV) {
    return unexpected(Error::fromErrno("rename", aside, errno));
  } else if (Status s = copyToBackup(aside, dest); !s) {
    return s;
  }
  return removeAside(aside);
}

bool undoExecutor::backAlready(const std::string& path, const fileSum& old) const {
  return where(path) == path && sameSum(sumOfFile(path), old);
}

Status undoExecutor::keepHeld(const std::string& path, std::string why) {
  if (const std::string aside = where(path); aside != path) return putBack(aside, path, std::move(why));
  keep(path, std::move(why));
  return {};
}

// Moves path to a new name beside it, the move journaled first; the name, or empty when nothing
// was at path. The system's error.
Result<std::string> undoExecutor::moveAside(const std::string& path) {
  for (;;) {
    const std::string aside = path + ".undo-" + std::to_string(::getpid()) + "-" +
                              std::to_string(++asideSerial_) + std::string(kTempSuffix);
    if (Status s = appendJournal(*view_, "undoAside", Json{{"path", path}, {"aside", aside}}); !s)
      return unexpected(s.error());
    if (renameNoReplace(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str()) == 0) {
      changed(aside);
      return aside;
    }
    if (errno == ENOENT) return std::string();
    if (errno != EEXIST) return unexpected(Error::fromErrno("rename", path, errno));
  }
}

// A file that was not the import's back at path; when something new is there now, beside it
// under the first free besideName. Kept either way.
Status undoExecutor::putBack(const std::string& aside, const std::string& path, std::string why) {
  if (req_.dryRun) {
    keep(path, std::move(why));
    return {};
  }
  std::string at = path;
  for (int n = 1; renameNoReplace(AT_FDCWD, aside.c_str(), AT_FDCWD, at.c_str()) != 0; ++n) {
    if (errno != EEXIST) return unexpected(Error::fromErrno("rename", aside, errno));
    at = besideName(style_, path, n);
  }
  changed(at);
  keep(path, at == path ? why : sayf("{}；撤销时这里又有了新文件，它移到了 {}", why, at));
  return {};
}

// The backup's copy put at path, which the undo emptied: copied beside it, given its mode and
// time, renamed to path without replacing. False when a new file took path meanwhile: it stays,
// and the copy goes beside it (or, that name taken too, stays in the backup folder).
Result<bool> undoExecutor::land(const std::string& backup, const std::string& path, const Json& line,
                                const std::string& replaced) {
  const FileOps& ops = fileOps();
  const std::string temp = path + ".undo" + std::string(kTempSuffix);
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)ops.unlinkAt(AT_FDCWD, temp.c_str(), 0);
  if (Status s = copyToBackup(backup, temp); !s) return unexpected(s.error());
  // Other programs may read the file as another user: it comes back as open as it was.
  std::optional<std::int64_t> mode = jsonInt(line, "mode");
  if (!mode && ::lstat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode;
  if (mode) (void)::chmod(temp.c_str(), static_cast<mode_t>(*mode) & 0777);
  // The old time too: the apps sort and clean up by it, and a later import weighs it.
  if (const auto mtime = jsonInt(line, "mtime")) setTimeAt(AT_FDCWD, temp, *mtime);
  if (renameNoReplace(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str()) != 0) {
    const int err = errno;
    if (err != EEXIST) {
      (void)ops.unlinkAt(AT_FDCWD, temp.c_str(), 0);
      return unexpected(Error::fromErrno("rename", path, err));
    }
    // Something is at path: the old copy already (a run cut off after it landed), or a new
    // file, which stays.
    const auto copy = sumOfFile(temp);
    const bool back = copy && sameSum(sumOfFile(path), *copy);
    if (!back) {
      const std::string beside = path + std::string(kOldCopySuffix);
      const bool besideIt = renameNoReplace(AT_FDCWD, temp.c_str(), AT_FDCWD, beside.c_str()) == 0;
      keep(path, besideIt ? sayf("撤销时这里又有了新文件，留着；导入前的那份放在旁边：{}", beside)
                          : sayf("撤销时这里又有了新文件，留着；导入前的那份在 {}", backup));
    }
    (void)ops.unlinkAt(AT_FDCWD, temp.c_str(), 0);
    if (!back) return false;
  }
  // The rename lasts across a crash; a failure is ignored (the rename is done).
  (void)syncPath(style_.parent(path));
  return true;
}

Status undoExecutor::removeAside(const std::string& aside) {
  if (fileOps().unlinkAt(AT_FDCWD, aside.c_str(), 0) != 0 && errno != ENOENT)
    return unexpected(Error::fromErrno("remove", aside, errno));
  return {};
}

Status undoExecutor::removeTemp(const std::string& path) {
  if (!text::hasSuffix(path, kTempSuffix)) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || req_.dryRun) return {};
  if (fileOps().unlinkAt(AT_FDCWD, path.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return unexpected(Error::fromErrno("remove", path, errno));
  }
  changed(path);
  return {};
}

void undoExecutor::removeFolders(std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a > b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& dir : folders) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (req_.dryRun) {
      auto names = listFolder(dir);
      if (names && names->empty()) report_.folders.push_back(dir);
      continue;
    }
    if (fileOps().unlinkAt(AT_FDCWD, dir.c_str(), AT_REMOVEDIR) == 0) {
      report_.folders.push_back(dir);
      changed(dir);
    }
  }
}

void undoExecutor::keep(const std::string& path, std::string why) {
  kept_.insert(path);
  report_.kept.push_back({path, std::move(why)});
}

void undoExecutor::changed(const std::string& path) const {
  if (req_.step) req_.step(path);
}

void undoExecutor::noteRollout(const std::string& path) {
  const std::string& codex = req_.paths.CodexDir;
  if (req_.app != kCodex) return;
  if (style_.inside(path, style_.join(codex, "sessions")) ||
      style_.inside(path, style_.join(codex, "archived_sessions"))) {
    removedRollouts_.push_back(path);
  }
}

}  // namespace core
