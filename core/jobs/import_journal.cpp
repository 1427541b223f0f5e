#include "core/jobs/import_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/io.h"
#include "core/base/paths.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/base/words.h"

namespace core {

namespace {

constexpr std::int64_t kJournalVersion = 2;

// Backup folders hold private transcripts: readable by the owner alone.
constexpr mode_t kBackupMode = 0700;

// The ops of the lines that tell an import's state, quoted as a line holds them.
constexpr std::array<std::string_view, 4> kStateOps = {"\"done\"", "\"step\"", "\"undone\"", "\"resumed\""};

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
  if (!header_.kind.empty()) head["kind"] = header_.kind;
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

namespace {

// The longest journal line read: far above any line an import writes (a "done" line lists the
// folders it created, a "saved" line of the session index the lines it changed). A longer line
// is skipped as unreadable.
constexpr std::size_t kJournalLineLimit = kTranscriptLineLimit;

void readHeader(const Json& line, journalHeader& header) {
  for (auto [field, key] : {std::pair{&header.app, "app"}, std::pair{&header.pack, "pack"},
                            std::pair{&header.target, "target"}, std::pair{&header.started, "started"},
                            std::pair{&header.kind, "kind"}}) {
    if (const std::string* s = jsonString(line, key)) *field = *s;
  }
  header.packSize = jsonInt(line, "packSize").value_or(0);
  header.packMtime = jsonInt(line, "packMtime").value_or(0);
}

// Whether a line may tell the import's state: a line of one of these ops holds the op's name
// in quotes. Every other line is passed over unparsed by a summary.
bool mayTellState(std::string_view line) {
  return std::any_of(kStateOps.begin(), kStateOps.end(),
                     [&](std::string_view op) { return line.find(op) != std::string_view::npos; });
}

void noteState(const std::string& op, const Json& line, journalView& view) {
  if (op == "done") {
    view.finished = true;
    if (line.contains("result")) view.result = line["result"];
  } else if (op == "step") {
    if (line.value("ok", true) == false) view.stepFailed = true;
  } else if (op == "undone") {
    if (const std::string* at = jsonString(line, "at")) view.undone = *at;
  } else if (op == "resumed") {
    if (const std::string* by = jsonString(line, "by")) view.resumedBy.push_back(*by);
  }
}

// Reads the journal in backupDir one line at a time: its header and state into the view, and,
// with each set, every further line parsed and handed to it.
Result<journalView> scanJournal(const std::string& backupDir, const std::function<void(const Json&)>& each) {
  const std::string path = PathStyle::posix().join(backupDir, kJournalName);
  auto file = FileReader::open(path);
  if (!file) return unexpected(file.error());
  journalView view;
  view.dir = backupDir;
  bool headed = false;
  LineReader lines(**file, kJournalLineLimit, 1 << 16);
  for (std::string text; lines.next(text);) {
    // A line without its line feed was cut off while it was written (or at the limit).
    if (text.empty() || text.back() != '\n') continue;
    const std::string_view body = std::string_view(text).substr(0, text.size() - 1);
    if (headed && !each && !mayTellState(body)) continue;
    auto line = parseJson(body);
    if (!line || !line->is_object()) continue;
    const std::string* op = jsonString(*line, "op");
    if (!op) continue;
    if (!headed) {
      if (*op != "begin") break;
      headed = true;
      readHeader(*line, view.header);
      continue;
    }
    noteState(*op, *line, view);
    if (each) each(*line);
  }
  if (const auto& failed = lines.error()) return unexpected(*failed);
  if (!headed) return unexpected(Error(sayf("{}：导入记录读不出来", backupDir), ErrorKind::invalid));
  return view;
}

}  // namespace

Result<journalView> readJournal(const std::string& backupDir) {
  std::vector<Json> records;
  auto view = scanJournal(backupDir, [&](const Json& line) { records.push_back(line); });
  if (view) view->records = std::move(records);
  return view;
}

Result<journalView> readJournalSummary(const std::string& backupDir) {
  return scanJournal(backupDir, nullptr);
}

Status forEachJournalLine(const journalView& view, const std::function<void(const Json&)>& visit) {
  auto read = scanJournal(view.dir, visit);
  if (!read) return unexpected(read.error());
  return {};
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
    if (auto view = readJournalSummary(style.join(root, name))) out.push_back(std::move(*view));
  }
  return out;
}

}  // namespace core
