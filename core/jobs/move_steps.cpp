/*
 * Supplies the journaled steps of a move. Each changing step writes its journal line and syncs
 * before it acts, so a later run can see what was meant. A dry run only appends to the report.
 * fdWriter adapts an open descriptor to Writer so that rewrittenTemp can stream the rewriter's
 * output into its temporary file.
 */
#include "core/jobs/move_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/io.h"
#include "core/base/time.h"
#include "core/base/words.h"
#include "core/jobs/extract.h"
#include "core/jobs/forks.h"

namespace core {

namespace {

// Writes to an open file.
class fdWriter final : public Writer {
 public:
  // The writer does not own fd; rewrittenTemp closes it.
  fdWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status write(std::string_view data) override { return writeAll(fd_, data, path_); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::vector<folderMove> folderMovesOf(PathStyle style, const std::string& from, const std::string& to) {
  std::vector<folderMove> moves{{style, from, to}};
  const std::string fromReal = physicalPath(from), toReal = physicalPath(to);
  // The physical pair is added only when a link makes either path differ, so a plain move gives
  // one entry.
  if (fromReal != from || toReal != to) moves.push_back({style, fromReal, toReal});
  return moves;
}

lineRewriter moveRewriter(const std::vector<folderMove>& moves) {
  lineRewriter rewriter{PathStyle::posix()};
  for (const folderMove& m : moves) rewriter.addPath(m.from, m.to);
  return rewriter.longestFirst();
}

journalHeader moveHeader(std::string_view app, const moveRequest& req, const Host& host) {
  return journalHeader{
      .app = std::string(app), .pack = req.from, .target = req.to, .started = rfc3339(host, host.nowNanos()), .kind = "move"};
}

Status renameFolder(importJournal& journal, const moveRequest& req, moveReport& report) {
  const std::string &from = req.from, &to = req.to;
  // The step is reported before the dry-run return, so a dry run still lists it.
  report.steps.push_back({"folder", from, to});
  if (req.dryRun) return {};
  // The "renamed" line is recorded and synced before the rename, so a crash after it leaves a
  // record of the rename.
  if (Status s = journal.record("renamed", Json{{"from", from}, {"to", to}}); !s) return s;
  if (Status s = journal.sync(); !s) return s;
  // renameNoReplace fails rather than overwrite anything that appeared at the new path.
  if (renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) return {};
  // errno is saved before discard can change it.
  const int err = errno;
  (void)journal.discard();
  if (err == EXDEV)
    return unexpected(
        Error(sayf("{} 和 {} 不在同一个文件系统上，文件夹没法直接改名", from, to), ErrorKind::invalid));
  return unexpected(Error::fromErrno("rename", from, err));
}

Status finishJournal(importJournal& journal, const Json& result, moveReport& report) {
  // An unopened journal means nothing was changed, so there is nothing to finish or report.
  if (report.dryRun || !journal.opened()) return {};
  if (Status s = journal.record("done", Json{{"result", result}}); !s) return s;
  if (Status s = journal.sync(); !s) return s;
  report.journals.push_back({journal.header().app, journal.backupDir()});
  return {};
}

Status saveJournaled(importJournal& journal, const std::string& path, const std::string& now) {
  if (Status s = journal.open(); !s) return s;
  const PathStyle style = PathStyle::posix();
  // The backup takes the file's base name inside the journal's backup folder.
  const std::string backup = style.join(journal.backupDir(), style.base(path));
  auto copied = backUpFile(path, backup);
  if (!copied) return unexpected(copied.error());
  // Only the permission bits of the mode are kept. Size and crc describe the new content, so a
  // later run can tell whether the write landed.
  Json line{{"path", path},
            {"backup", backup},
            {"mode", static_cast<int>(copied->mode & 0777)},
            {"size", now.size()},
            {"crc", crc32Of(now)}};
  if (Status s = journal.record("saved", std::move(line)); !s) return s;
  if (Status s = journal.sync(); !s) return s;
  // The file is replaced only after its backup and its synced "saved" line exist.
  return writeAtomic(path, now);
}

Status saveMovedFile(importJournal& journal, moveReport& report, bool dryRun, const std::string& path,
                     const std::optional<std::string>& now, std::string_view kind) {
  // A missing now means the move leaves this file alone: no step, no write.
  if (!now) return {};
  report.steps.push_back({std::string(kind), path, path});
  if (dryRun) return {};
  return saveJournaled(journal, path, *now);
}

Result<extracted> rewrittenTemp(importJournal& journal, const anchoredPlace& place, const std::string& src,
                                const lineRewriter& rewriter, bool zst, mode_t mode, const textChange* change) {
  std::string temp;
  int fd = -1;
  // O_EXCL makes a taken name fail with EEXIST, and the loop then tries a fresh name. Every name
  // gets its "temp" line before the open, so any file created is already journaled.
  while (fd < 0) {
    temp = tempNameFor(place.name);
    if (Status s = journal.record("temp", Json{{"path", place.dir.path() + "/" + temp}}); !s)
      return unexpected(s.error());
    fd = fileOps().openAt(place.dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST)
      return unexpected(Error::fromErrno("open", place.dir.path() + "/" + temp, errno));
  }
  const std::string tempPath = place.dir.path() + "/" + temp;
  // The copy runs in a lambda so that the close below follows it on every path.
  Status copied = [&]() -> Status {
    auto in = FileReader::open(src);
    if (!in) return unexpected(in.error());
    fdWriter out(fd, tempPath);
    if (change) {
      if (Status s = writeChanged(out, std::move(*in), src, &rewriter, *change); !s) return s;
    } else if (Status s = zst ? rewriter.copyZst(out, **in) : rewriter.copy(out, **in); !s) {
      return s;
    }
    return syncFd(fd, tempPath);
  }();
  // A close failure is reported only when the copy itself succeeded.
  if (::close(fd) != 0 && copied) copied = unexpected(Error::fromErrno("close", tempPath, errno));
  // The sum is read back from the file on disk after it is closed.
  auto sum = copied ? sumOfFile(tempPath) : Result<fileSum>(unexpected(copied.error()));
  if (!sum) {
    // On any failure the temporary file is removed, so none is left behind.
    removeTemp(place.dir, temp);
    return unexpected(sum.error());
  }
  return extracted{temp, sum->size, sum->crc, mode};
}

}  // namespace core
