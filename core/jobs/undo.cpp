#include "core/jobs/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/claude/app_records.h"
#include "core/codex/running_codex.h"
#include "core/codex/session_index.h"
#include "core/codex/sidebar.h"
#include "core/codex/sidebar_unregister.h"
#include "core/codex/state_db.h"
#include "core/jobs/extract.h"

namespace core {

namespace {

// The name a replaced transcript's backup gets beside it when the transcript changed again
// since the import: not a transcript name, so that no app lists it twice.
constexpr std::string_view kBesideSuffix = ".before-import";

std::string textOf(const Json& line, std::string_view key) {
  const std::string* s = jsonString(line, key);
  return s ? *s : "";
}

std::optional<fileSum> sumOf(const Json& line) {
  const auto size = jsonInt(line, "size"), crc = jsonInt(line, "crc");
  if (!size || !crc) return std::nullopt;
  return fileSum{*size, static_cast<std::uint32_t>(*crc)};
}

bool same(const Result<fileSum>& a, const fileSum& b) {
  return a && a->size == b.size && a->crc == b.crc;
}

std::string realOf(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : "";
}

// Makes a rename into the folder last across a crash; failures are ignored (the rename is done).
void syncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)syncFd(fd, dir);
  ::close(fd);
}

importEntry entryOf(journalView view, PathStyle style) {
  importEntry e;
  e.id = style.base(view.dir);
  e.dir = view.dir;
  e.header = view.header;
  e.undone = view.undone;
  e.state = !e.undone.empty()         ? "undone"
            : view.finished           ? "done"
            : !view.resumedBy.empty() ? "resumed"
                                      : "unfinished";
  for (const Json& r : view.records) {
    if (textOf(r, "op") == "done" && r.contains("result")) e.result = r["result"];
  }
  return e;
}

// One undo: the journal's lines taken back, last work first.
class undoRun {
 public:
  undoRun(const undoRequest& req, const Host& host, journalView view)
      : req_(req), host_(host), style_(host.style()), view_(std::move(view)) {
    report_.import = view_.dir;
    report_.pack = view_.header.pack;
    report_.target = view_.header.target;
    report_.dryRun = req.dryRun;
    roots_ = {req.paths.root(req.app)};
    if (!view_.header.target.empty()) roots_.push_back(view_.header.target);
    recordRoots_ = claudeMetaRoots(host);
    for (const Json& r : view_.records) {
      if (textOf(r, "op") == "written") written_[textOf(r, "path")] = &r;
    }
  }

  Result<undoReport> run();

 private:
  Status undoLine(const Json& line);
  Status undoCreated(const std::string& path, std::optional<fileSum> sum, std::string_view what);
  Status undoReplaced(const Json& line);
  Status undoSaved(const Json& line);
  Status undoCodexState();
  void noteRollout(const std::string& path);
  void removeTemp(const std::string& path);
  void removeFolders();
  Status restore(const std::string& backup, const std::string& path,
                 std::optional<std::int64_t> mtime = std::nullopt);
  Status removeFile(const std::string& path);
  bool allowed(const std::string& path, const std::vector<std::string>& roots) const;
  bool inBackup(const std::string& path) const { return allowed(path, {view_.dir}); }
  void keep(const std::string& path, std::string why) { report_.kept.push_back({path, std::move(why)}); }
  void changed(const std::string& path) {
    if (req_.step) req_.step(path);
  }

  const undoRequest& req_;
  const Host& host_;
  PathStyle style_;
  journalView view_;
  std::vector<std::string> roots_, recordRoots_;
  std::map<std::string, const Json*> written_;
  std::vector<std::string> folders_;
  std::vector<std::string> removedRollouts_;
  const Json* codexState_ = nullptr;
  undoReport report_;
};

Result<undoReport> undoRun::run() {
  // The last work first: what a later step of the import built on goes before its ground.
  for (auto it = view_.records.rbegin(); it != view_.records.rend(); ++it) {
    if (isCanceled(req_.cancel)) return unexpected(canceledError());
    if (Status s = undoLine(*it); !s) return unexpected(s.error());
  }
  if (req_.app == kCodex) {
    if (Status s = undoCodexState(); !s) return unexpected(s.error());
  }
  removeFolders();
  if (req_.dryRun) return report_;
  const std::int64_t kept = static_cast<std::int64_t>(report_.kept.size());
  Json done{{"at", rfc3339(host_, host_.nowNanos())},
            {"removed", report_.removed.size()},
            {"restored", report_.restored.size()},
            {"kept", kept}};
  if (Status s = appendJournal(view_, "undone", std::move(done)); !s) return unexpected(s.error());
  return report_;
}

Status undoRun::undoLine(const Json& line) {
  const std::string op = textOf(line, "op");
  const std::string path = textOf(line, "path");
  if (op == "create" || op == "repair") return undoCreated(path, sumOf(line), "导入写的文件");
  if (op == "replace") return undoReplaced(line);
  if (op == "saved") return undoSaved(line);
  if (op == "temp") {
    removeTemp(path);
    return {};
  }
  if (op == "dir") {
    if (allowed(path, roots_) || path == style_.clean(view_.header.target)) folders_.push_back(path);
    return {};
  }
  if (op == "codexState") {
    codexState_ = &line;
    return {};
  }
  if (op != "records") return {};
  const Json& files = line.contains("files") ? line["files"] : Json();
  if (!files.is_array()) {
    for (const Json& p : line.value("paths", Json::array())) {
      if (p.is_string())
        report_.unchecked.push_back(p.get<std::string>() + "：旧的导入记录没有校验值，没有删");
    }
    return {};
  }
  for (const Json& f : files) {
    const std::string record = textOf(f, "path");
    if (!allowed(record, recordRoots_)) {
      report_.unchecked.push_back(record + "：不在 Claude 桌面版的记录文件夹里，没有动");
      continue;
    }
    if (Status s = undoCreated(record, sumOf(f), "Claude 桌面版的会话记录"); !s) return s;
  }
  return {};
}

// A file the import created: removed while it holds what the import wrote.
Status undoRun::undoCreated(const std::string& path, std::optional<fileSum> sum, std::string_view what) {
  if (!allowed(path, roots_) && !allowed(path, recordRoots_)) {
    report_.unchecked.push_back(path + "：不在这次导入该动的文件夹里，没有动");
    return {};
  }
  const auto now = sumOfFile(path);
  if (!now && now.error().is(ErrorKind::not_found)) {
    noteRollout(path);
    return {};
  }
  if (!sum || !same(now, *sum)) {
    keep(path, std::string(what) + "在导入后改过，留着");
    return {};
  }
  if (Status s = removeFile(path); !s) return s;
  noteRollout(path);
  return {};
}

// A transcript the import replaced: the backup goes back while the file holds what the import
// wrote; changed again since, it stays, and the backup is copied beside it.
Status undoRun::undoReplaced(const Json& line) {
  const std::string path = textOf(line, "path"), backup = textOf(line, "backup");
  if (!allowed(path, roots_) || !inBackup(backup)) {
    report_.unchecked.push_back(path + "：导入记录里的位置不对，没有动");
    return {};
  }
  const auto old = sumOfFile(backup);
  if (!old) {
    keep(path, "备份 " + backup + " 读不出来，留着现在的");
    return {};
  }
  const auto now = sumOfFile(path);
  if (same(now, *old)) return {};  // put back already
  const auto sum = sumOf(line);
  if (sum && same(now, *sum)) {
    if (Status s = restore(backup, path, jsonInt(line, "mtime")); !s) return s;
    report_.restored.push_back(path);
    return {};
  }
  const std::string beside = path + std::string(kBesideSuffix);
  const auto there = sumOfFile(beside);
  // A file of that name that is not the old copy is the user's: it stays, the copy stays in
  // the backup folder.
  if (there && !same(there, *old)) {
    keep(path, "导入后又改过，留着；导入前的那份在 " + backup);
    return {};
  }
  keep(path, "导入后又改过，留着；导入前的那份放在旁边：" + beside);
  if (req_.dryRun || there) return {};
  if (Status s = copyToBackup(backup, beside); !s) return s;
  changed(beside);
  return {};
}

// A file rewritten whole (session index, map file): back to its old copy while it is as the
// import left it; the index, changed since, loses the merged lines and gets back the ones the
// merge dropped.
Status undoRun::undoSaved(const Json& line) {
  const std::string path = textOf(line, "path"), backup = textOf(line, "backup");
  if (!allowed(path, roots_) || (!backup.empty() && !inBackup(backup))) {
    report_.unchecked.push_back(path + "：导入记录里的位置不对，没有动");
    return {};
  }
  // The file as the import left it: its last "written" line, else what the line itself says.
  const auto found = written_.find(path);
  const Json& wrote = found == written_.end() ? line : *found->second;
  if (!sumOf(wrote)) {
    report_.unchecked.push_back(path + "：导入记录里没有它写成的样子，没有还原");
    return {};
  }
  const auto now = sumOfFile(path);
  if (backup.empty() ? !now && now.error().is(ErrorKind::not_found)
                     : same(now, sumOfFile(backup).value_or(fileSum{-1, 0})))
    return {};
  if (const auto sum = sumOf(wrote); sum && same(now, *sum)) {
    if (backup.empty()) return removeFile(path);
    if (Status s = restore(backup, path); !s) return s;
    report_.restored.push_back(path);
    return {};
  }
  if (!wrote.contains("added") || !now) {
    keep(path, "导入后又改过，留着");
    return {};
  }
  auto current = readFile(path);
  if (!current) return unexpected(current.error());
  std::set<std::string, std::less<>> added;
  for (const Json& l : wrote["added"]) added.insert(str(l));
  std::vector<std::string> dropped;
  for (const Json& l : wrote.value("dropped", Json::array())) dropped.push_back(str(l));
  const std::string taken = unmergeIndex(*current, added, dropped);
  if (taken == *current) return {};
  report_.restored.push_back(path);
  if (req_.dryRun) return {};
  if (Status s = writeAtomic(path, taken); !s) return s;
  changed(path);
  return {};
}

// The Codex state: the rows and members the registration added, and the thread rows of the
// rollouts removed.
Status undoRun::undoCodexState() {
  unregisterRequest r;
  r.codexDir = req_.paths.CodexDir;
  r.removedRollouts = removedRollouts_;
  if (codexState_) {
    const std::string backup = textOf(*codexState_, "backup");
    if (!codexState_->contains("changes")) {
      report_.unchecked.push_back(
          "Codex 侧边栏：旧的导入记录没有记下加了哪些项目，没有还原；导入前的副本在 " + backup);
    } else {
      r.changes = (*codexState_)["changes"];
    }
    if (inBackup(style_.join(backup, kGlobalStateFile))) {
      r.stateBackup = readFile(style_.join(backup, kGlobalStateFile)).value_or("");
    }
  }
  if (req_.dryRun || (r.changes.is_null() && r.removedRollouts.empty())) return {};
  if (r.changes.is_null()) r.changes = Json::object();
  auto done = unregisterCodexSidebar(r, host_);
  if (!done) return unexpected(Error::wrap("还原 Codex 侧边栏失败：", done.error()));
  for (const std::string& why : done->kept) keep(style_.join(r.codexDir, kStateDBFile), why);
  if (done->stateRestored) report_.restored.push_back(style_.join(r.codexDir, kGlobalStateFile));
  changed(style_.join(r.codexDir, kStateDBFile));
  return {};
}

void undoRun::noteRollout(const std::string& path) {
  const std::string& codex = req_.paths.CodexDir;
  if (req_.app != kCodex) return;
  if (style_.inside(path, style_.join(codex, "sessions")) ||
      style_.inside(path, style_.join(codex, "archived_sessions"))) {
    removedRollouts_.push_back(path);
  }
}

// A temporary file of a run cut off between creating and renaming it.
void undoRun::removeTemp(const std::string& path) {
  if (!text::hasSuffix(path, kTempSuffix) || !allowed(path, roots_)) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (req_.dryRun) return;
  if (::unlink(path.c_str()) == 0) changed(path);
}

// The folders the import made, innermost first, each when it is empty.
void undoRun::removeFolders() {
  std::sort(folders_.begin(), folders_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a > b;
  });
  folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
  for (const std::string& dir : folders_) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (req_.dryRun) {
      auto names = listFolder(dir);
      if (names && names->empty()) report_.folders.push_back(dir);
      continue;
    }
    if (::rmdir(dir.c_str()) == 0) {
      report_.folders.push_back(dir);
      changed(dir);
    }
  }
}

// The backup's copy put in place of path: copied beside it with mtime (nanoseconds) when
// known, synced, renamed over it.
Status undoRun::restore(const std::string& backup, const std::string& path,
                        std::optional<std::int64_t> mtime) {
  if (req_.dryRun) return {};
  const std::string temp = path + ".undo" + std::string(kTempSuffix);
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
  if (Status s = copyToBackup(backup, temp); !s) return s;
  // The old time too: the apps sort and clean up by it, and a later import weighs it.
  if (mtime) {
    const std::int64_t secs = floorSeconds(*mtime);
    const timespec at{static_cast<time_t>(secs), static_cast<long>(*mtime - secs * kNanosPerSecond)};
    const timespec times[2] = {at, at};
    ::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return unexpected(Error::fromErrno("rename", path, err));
  }
  syncFolder(style_.parent(path));
  changed(path);
  return {};
}

Status undoRun::removeFile(const std::string& path) {
  report_.removed.push_back(path);
  if (req_.dryRun) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return unexpected(Error::fromErrno("remove", path, errno));
  changed(path);
  return {};
}

// Whether path is a clean absolute path inside one of roots, its folder too once links are
// resolved: a journal, read from the user's store, never sends a change elsewhere.
bool undoRun::allowed(const std::string& path, const std::vector<std::string>& roots) const {
  if (path.empty() || path.front() != '/' || style_.clean(path) != path) return false;
  for (const std::string& root : roots) {
    if (root.empty() || !style_.inside(path, style_.clean(root))) continue;
    const std::string realRoot = realOf(root), realParent = realOf(style_.parent(path));
    // A folder removed already leaves nothing to follow.
    if (realParent.empty() || realRoot.empty()) return true;
    if (realParent == realRoot || style_.inside(realParent, realRoot)) return true;
  }
  return false;
}

}  // namespace

Json toJson(const undoReport& r) {
  Json kept = Json::array();
  for (const undoKept& k : r.kept) kept.push_back({{"path", k.path}, {"why", k.why}});
  const auto list = [](const std::vector<std::string>& v) { return v.empty() ? Json::array() : Json(v); };
  return Json{{"import", r.import},
              {"pack", r.pack},
              {"target", r.target},
              {"dryRun", r.dryRun},
              {"removed", list(r.removed)},
              {"restored", list(r.restored)},
              {"folders", list(r.folders)},
              {"kept", std::move(kept)},
              {"unchecked", list(r.unchecked)}};
}

std::vector<importEntry> ListImports(const std::string& app, const Paths& paths, const Host& host) {
  std::vector<importEntry> out;
  for (journalView& view : listJournals(host.style(), paths.root(app))) {
    if (view.header.app == app) out.push_back(entryOf(std::move(view), host.style()));
  }
  return out;
}

Result<undoReport> Undo(const undoRequest& req, const Host& host) {
  if (req.app == kCodex && !req.dryRun) {
    auto running = runningCodexCheck(req.paths.CodexDir, host);
    if (running && !running->empty()) return unexpected(codexRunningError(*running, req.paths.CodexDir));
  }
  std::optional<journalView> chosen;
  for (journalView& view : listJournals(host.style(), req.paths.root(req.app))) {
    if (view.header.app != req.app) continue;
    const bool named = !req.import.empty() && host.style().base(view.dir) == req.import;
    const bool newest = req.import.empty() && view.undone.empty() &&
                        (req.pack.empty() || view.header.pack == req.pack) &&
                        (req.target.empty() || view.header.target == req.target);
    if (named || newest) {
      chosen = std::move(view);
      break;
    }
  }
  if (!chosen) {
    if (req.import.empty()) return unexpected(Error("没有可以撤销的导入", ErrorKind::not_found));
    return unexpected(Error("找不到这次导入：" + req.import, ErrorKind::not_found));
  }
  undoRun run(req, host, std::move(*chosen));
  return run.run();
}

}  // namespace core
