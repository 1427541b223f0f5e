#include "core/jobs/import_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/io.h"
#include "core/base/time.h"
#include "core/base/walk.h"

namespace core {

namespace {

constexpr std::int64_t kJournalVersion = 2;

// Backup folders hold private transcripts: readable by the owner alone.
constexpr mode_t kBackupMode = 0700;

}  // namespace

importJournal::importJournal(std::string backupDir, journalHeader header)
    : dir_(std::move(backupDir)), header_(std::move(header)) {}

importJournal::~importJournal() {
  if (fd_ >= 0) ::close(fd_);
}

Status importJournal::open() {
  if (fd_ >= 0) return {};
  const PathStyle style = PathStyle::posix();
  std::vector<std::string> made;
  if (Status s = makeDirs(style.parent(dir_), &made); !s) return s;
  const std::string base = dir_;
  for (int n = 2; fileOps().mkdirAt(AT_FDCWD, dir_.c_str(), kBackupMode) != 0; ++n) {
    if (errno != EEXIST) return unexpected(Error::fromErrno("mkdir", dir_, errno));
    dir_ = base + "-" + std::to_string(n);
  }
  const std::string path = style.join(dir_, kJournalName);
  fd_ = fileOps().openAt(AT_FDCWD, path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    const int err = errno;
    ::rmdir(dir_.c_str());
    return unexpected(Error::fromErrno("open", path, err));
  }
  Json head = Json::object();
  head["version"] = kJournalVersion;
  head["app"] = header_.app;
  head["pack"] = header_.pack;
  head["packSize"] = header_.packSize;
  head["packMtime"] = header_.packMtime;
  head["target"] = header_.target;
  head["started"] = header_.started;
  if (Status s = record("begin", std::move(head)); !s) return s;
  // The folders that hold the journal: an undo takes them away when nothing else is left in them.
  for (const std::string& dir : made) {
    if (Status s = record("dir", Json{{"path", dir}}); !s) return s;
  }
  changed_ = false;
  // On disk from the start: a run cut off before its first batch is still known to a re-run,
  // which then clears what it left.
  return sync();
}

Status importJournal::record(std::string_view op, Json fields) {
  if (Status s = open(); !s) return s;
  if (op != "temp" && op != "begin" && op != "uses") changed_ = true;
  fields["op"] = op;
  const std::string line = writeJson(fields) + "\n";
  return writeAll(fd_, line, PathStyle::posix().join(dir_, kJournalName));
}

Status importJournal::discard() {
  if (fd_ < 0) return {};
  ::close(fd_);
  fd_ = -1;
  const std::string path = PathStyle::posix().join(dir_, kJournalName);
  if (fileOps().unlinkAt(AT_FDCWD, path.c_str(), 0) != 0)
    return unexpected(Error::fromErrno("remove", path, errno));
  if (::rmdir(dir_.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
    return unexpected(Error::fromErrno("remove", dir_, errno));
  }
  return {};
}

Status importJournal::sync() {
  if (fd_ < 0) return {};
  return syncFd(fd_, PathStyle::posix().join(dir_, kJournalName));
}

Result<journalView> readJournal(const std::string& backupDir) {
  auto bytes = readFile(PathStyle::posix().join(backupDir, kJournalName));
  if (!bytes) return unexpected(bytes.error());
  journalView view;
  view.dir = backupDir;
  bool headed = false;
  std::size_t start = 0;
  const std::string& text = *bytes;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without its line feed was cut off while it was written.
    if (end == std::string::npos) break;
    auto line = parseJson(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (!line || !line->is_object()) continue;
    const std::string* op = jsonString(*line, "op");
    if (!op) continue;
    if (!headed) {
      if (*op != "begin") break;
      headed = true;
      for (auto [field, key] :
           {std::pair{&view.header.app, "app"}, std::pair{&view.header.pack, "pack"},
            std::pair{&view.header.target, "target"}, std::pair{&view.header.started, "started"}}) {
        if (const std::string* s = jsonString(*line, key)) *field = *s;
      }
      view.header.packSize = jsonInt(*line, "packSize").value_or(0);
      view.header.packMtime = jsonInt(*line, "packMtime").value_or(0);
      continue;
    }
    if (*op == "done") view.finished = true;
    if (*op == "undone") {
      if (const std::string* at = jsonString(*line, "at")) view.undone = *at;
    }
    if (*op == "resumed") {
      if (const std::string* by = jsonString(*line, "by")) view.resumedBy = *by;
    }
    view.records.push_back(std::move(*line));
  }
  if (!headed) return unexpected(Error(backupDir + "：导入记录读不出来", ErrorKind::invalid));
  return view;
}

std::string backupDirFor(const Host& host, const std::string& storeRoot, std::int64_t nowNanos) {
  const LocalTime t = localTime(host, nowNanos);
  return host.style().join(
      {storeRoot, kBackupFolder,
       fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second)});
}

Status markResumed(const journalView& view, const std::string& by) {
  return appendJournal(view, "resumed", Json{{"by", by}});
}

Status appendJournal(const journalView& view, std::string_view op, Json fields) {
  const std::string path = PathStyle::posix().join(view.dir, kJournalName);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  fields["op"] = op;
  // The leading line feed ends a line the crash cut off, which is then skipped as unreadable.
  Status s = writeAll(fd, "\n" + writeJson(fields) + "\n", path);
  if (s) s = syncFd(fd, path);
  ::close(fd);
  return s;
}

std::vector<journalView> listJournals(PathStyle style, const std::string& storeRoot) {
  const std::string root = style.join(storeRoot, kBackupFolder);
  std::vector<journalView> out;
  auto names = listFolder(root);
  if (!names) return out;
  std::sort(names->rbegin(), names->rend());
  for (const std::string& name : *names) {
    if (auto view = readJournal(style.join(root, name))) out.push_back(std::move(*view));
  }
  return out;
}

}  // namespace core
