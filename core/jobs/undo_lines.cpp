#include "core/jobs/undo_lines.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "core/base/broad.h"
#include "core/base/crc.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/words.h"
#include "core/codex/session_index.h"
#include "core/codex/sidebar.h"
#include "core/codex/sidebar_unregister.h"
#include "core/codex/state_db.h"
#include "core/jobs/executor.h"
#include "core/jobs/extract.h"
#include "core/jobs/move_codex.h"
#include "core/jobs/move_records.h"
#include "core/jobs/move_steps.h"
#include "core/jobs/undo_chain.h"
#include "core/jobs/undo_executor.h"
#include "core/jobs/undo_holds.h"
#include "core/jobs/undo_places.h"

namespace core {

namespace {

// Told for a path a journal line names at a place the journal does not own.
std::string misplaced(const std::string& path) {
  return sayf("{}：导入记录里的位置不对，没有动", path);
}

class undoRun {
 public:
  undoRun(const undoRequest& req, const Host& host, std::vector<journalView> chain,
          const std::vector<journalView>& others)
      : req_(req),
        host_(host),
        style_(host.style()),
        chain_(std::move(chain)),
        places_(req, host),
        holds_(req, host, chain_.front().dir, others),
        exec_(req, style_, chain_, report_) {
    const journalView& chosen = chain_.front();
    report_.import = chosen.dir;
    for (const journalView& view : chain_) report_.imports.push_back(style_.base(view.dir));
    report_.kind = chosen.header.kind.empty() ? "import" : chosen.header.kind;
    report_.pack = chosen.header.pack;
    report_.target = chosen.header.target;
    report_.dryRun = req.dryRun;
  }

  Result<undoReport> run();

 private:
  void enter(const journalView& view);
  Status undoLine(const Json& line);
  Status undoCreated(const Json& line, std::string_view what);
  Status undoReplaced(const Json& line);
  Status undoSaved(const Json& line);
  Status unmerge(const std::string& path, const Json& wrote);
  Status undoOldRecords(const Json& line);
  Status undoMovedAway(const Json& line);
  Status undoRenamed(const Json& line);
  Status undoMovedPaths(const Json& line);
  Result<grownOutcome> bringBackGrown(const Json& line, const std::string& grown, const fileSum& landed);
  Status undoCodexStates();
  bool inRecordFolders(const std::string& path);
  bool placesTrusted(const std::string& path, const std::string& backup, bool noBackup = false);

  const undoRequest& req_;
  const Host& host_;
  PathStyle style_;
  std::vector<journalView> chain_;
  undoReport report_;
  undoPlaces places_;
  undoHolds holds_;
  undoExecutor exec_;
  // The journal being undone and its "written" lines by path.
  const journalView* view_ = nullptr;
  std::map<std::string, const Json*> written_;
  // A move's "create" lines by path, and its rewriter taken back (new folder to old).
  std::map<std::string, const Json*> created_;
  lineRewriter back_{PathStyle::posix()};
  std::vector<std::string> folders_;
  std::vector<std::pair<const Json*, const journalView*>> codexStates_;
};

Result<undoReport> undoRun::run() {
  holds_.findChanged(chain_, [&](const std::string& path) { return exec_.where(path); });
  for (const journalView& view : chain_) {
    enter(view);
    for (const Json* line : linesBackwards(view)) {
      if (isCanceled(req_.cancel)) return unexpected(canceledError());
      if (Status s = undoLine(*line); !s) return unexpected(s.error());
    }
  }
  if (req_.app == kCodex) {
    if (Status s = undoCodexStates(); !s) return unexpected(s.error());
  }
  exec_.removeFolders(std::move(folders_));
  if (req_.dryRun) return report_;
  const std::int64_t kept = static_cast<std::int64_t>(report_.kept.size());
  const Json done{{"at", rfc3339(host_, host_.nowNanos())},
                  {"removed", report_.removed.size()},
                  {"restored", report_.restored.size()},
                  {"kept", kept}};
  for (const journalView& view : chain_) {
    if (Status s = appendJournal(view, "undone", done); !s) return unexpected(s.error());
  }
  return report_;
}

void undoRun::enter(const journalView& view) {
  view_ = &view;
  places_.enter(view);
  exec_.enter(view);
  written_.clear();
  created_.clear();
  for (const Json& r : view.records) {
    if (lineText(r, "op") == "written") written_[lineText(r, "path")] = &r;
    if (lineText(r, "op") == "create") created_[lineText(r, "path")] = &r;
  }
  if (view.header.kind == "move") {
    lineRewriter back{PathStyle::posix()};
    for (const folderMove& m : folderMovesOf(style_, view.header.pack, view.header.target)) back.addPath(m.to, m.from);
    back_ = back.longestFirst();
  }
}

Status undoRun::undoLine(const Json& line) {
  const std::string op = lineText(line, "op");
  const std::string path = lineText(line, "path");
  if (op == "create" || op == "repair") {
    if (places_.allowed(path) || places_.inRecordFolders(path)) return undoCreated(line, say("导入写的文件"));
    report_.unchecked.push_back(places_.notTouched(path));
    return {};
  }
  if (op == "record")
    return inRecordFolders(path) ? undoCreated(line, say("Claude 桌面版的会话记录")) : Status{};
  if (op == "replace") return undoReplaced(line);
  if (op == "saved") return undoSaved(line);
  if (op == "records") return undoOldRecords(line);
  if (op == "moved") return undoMovedAway(line);
  if (op == "renamed") return undoRenamed(line);
  if (op == "codexPaths") return undoMovedPaths(line);
  if (op == "temp") return places_.allowed(path) ? exec_.removeTemp(path) : Status{};
  if (op == "dir") {
    if (places_.folderAllowed(path)) folders_.push_back(path);
  } else if (op == "codexState") {
    codexStates_.emplace_back(&line, view_);
  }
  // "uses", "step", "done", "resumed", "undone", "undoAside": nothing on disk to take back.
  return {};
}

// Whether a line's file lies where the undo may change it and its old copy in the import's
// backup folder (or, when that may be, is none); told when not.
bool undoRun::placesTrusted(const std::string& path, const std::string& backup, bool noBackup) {
  // A move re-keys Claude Code's config file, which lies outside the store unless
  // CLAUDE_CONFIG_DIR puts it there, and moves the paths in the desktop records.
  const bool moveRecord = view_->header.kind == "move" &&
                          (path == claudeConfigFile(host_) || places_.inRecordFolders(path));
  if (!moveRecord && !places_.allowed(path)) {
    report_.unchecked.push_back(places_.notTouched(path));
    return false;
  }
  if ((noBackup && backup.empty()) || places_.inBackup(backup, view_->dir)) return true;
  report_.unchecked.push_back(misplaced(path));
  return false;
}

// Whether a desktop record lies in the desktop app's folders; told when it does not.
bool undoRun::inRecordFolders(const std::string& path) {
  if (places_.inRecordFolders(path)) return true;
  report_.unchecked.push_back(sayf("{}：不在 Claude 桌面版的记录文件夹里，没有动", path));
  return false;
}

// A file the import created, a desktop record among them, at a place allowed: taken away while
// it holds what the import wrote.
Status undoRun::undoCreated(const Json& line, std::string_view what) {
  const std::string path = lineText(line, "path");
  if (exec_.isKept(path)) return {};
  if (std::string why = holds_.heldBy(path); !why.empty()) return exec_.keepHeld(path, std::move(why));
  const auto sum = lineSum(line);
  if (!sum) {
    if (fileExists(path)) exec_.keep(path, sayf("{}没有校验值，留着", what));
    return {};
  }
  return exec_.takeAway(path, *sum, what);
}

// A file a move took away into its backup folder: put back while nothing is at its place
// (its folder made again), left as it is when it is still there unchanged (the move was cut off
// before it took it), kept when something else took its place.
Status undoRun::undoMovedAway(const Json& line) {
  const std::string path = lineText(line, "path"), backup = lineText(line, "backup");
  if (!placesTrusted(path, backup) || exec_.isKept(path)) return {};
  // A transcript that went on at its new place comes back with what it gained there.
  const std::string to = lineText(line, "to");
  const auto wrote = created_.contains(to) ? lineSum(*created_[to]) : std::nullopt;
  if (wrote && places_.allowed(to) && !exec_.isKept(to) && holds_.heldBy(to).empty()) {
    // Kept there, it changed otherwise: the old copy comes back as for any file.
    auto back = bringBackGrown(line, to, *wrote);
    if (!back) return unexpected(back.error());
    if (*back == grownOutcome::back) return {};
  }
  if (const auto now = sumOfFile(path); now || !now.error().is(ErrorKind::not_found)) {
    const auto sum = lineSum(line);
    if (!(sum && sameSum(now, *sum)))
      exec_.keep(path, sayf("移走后这里又有了别的文件，原来那份在 {}", backup));
    return {};
  }
  if (!req_.dryRun) {
    if (Status s = makeDirs(style_.parent(path)); !s) return s;
  }
  auto landed = exec_.bringBack(backup, path, line);
  if (!landed) return unexpected(landed.error());
  if (*landed) report_.restored.push_back(path);
  return {};
}

// A conversation file of a move's line (a transcript it took from its old place, a rollout it
// rewrote) that grew at grown since the move landed it (landed) by appended lines alone: its
// old copy comes back with those lines, their paths taken back; a transcript's own project
// folder goes back with them.
Result<grownOutcome> undoRun::bringBackGrown(const Json& line, const std::string& grown, const fileSum& landed) {
  const bool zst = text::hasSuffix(grown, ".jsonl.zst");
  if (!zst && !text::hasSuffix(grown, ".jsonl")) return grownOutcome::notGrown;
  const std::string path = lineText(line, "path");
  lineRewriter back = back_;
  const std::string projects = style_.join(req_.paths.ClaudeDir, "projects");
  if (grown != path && style_.inside(path, projects) && style_.inside(grown, projects)) {
    const auto folderOf = [&](const std::string& p) {
      const std::string rel = p.substr(projects.size() + 1);
      return rel.substr(0, rel.find('/'));
    };
    const std::string from = folderOf(grown), to = folderOf(path);
    back = back_.with({{projects + "/" + from, projects + "/" + to}, {"/" + from, "/" + to}}).longestFirst();
  }
  auto done = exec_.bringBackGrown({grown, landed, lineText(line, "backup"), path, &back, zst}, line);
  if (done && *done == grownOutcome::back) {
    if (grown != path) report_.removed.push_back(grown);
    report_.restored.push_back(path);
    report_.grown.push_back(path);
  }
  return done;
}

// The folder a move renamed, renamed back while its old place is free: only in a move's
// journal, only the two folders its header names, neither of them broad.
Status undoRun::undoRenamed(const Json& line) {
  const std::string from = lineText(line, "from"), to = lineText(line, "to");
  const journalHeader& h = view_->header;
  if (h.kind != "move" || from != h.pack || to != h.target || broadFolder(host_, from) || broadFolder(host_, to)) {
    report_.unchecked.push_back(misplaced(to));
    return {};
  }
  if (!dirExists(to)) return {};
  if (fileExists(from)) {
    exec_.keep(to, sayf("旧位置 {} 又有了东西，文件夹留在这里", from));
    return {};
  }
  report_.restored.push_back(from);
  if (req_.dryRun) return {};
  if (renameNoReplace(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str()) != 0)
    return unexpected(Error::fromErrno("rename", to, errno));
  exec_.changed(from);
  return {};
}

// The folders a move changed in the Codex state database, back where each row still holds the
// new one; only in a move's journal of the Codex home.
Status undoRun::undoMovedPaths(const Json& line) {
  const std::string db = style_.join(req_.paths.CodexDir, kStateDBFile);
  if (view_->header.kind != "move" || req_.app != kCodex) {
    report_.unchecked.push_back(misplaced(db));
    return {};
  }
  auto done = undoCodexPaths(req_.paths.CodexDir, line, req_.dryRun);
  if (!done) return unexpected(Error::wrap(say("还原 Codex 数据库里的文件夹失败："), done.error()));
  for (std::string& why : done->kept) exec_.keep(db, std::move(why));
  if (!done->restored) return {};
  report_.restored.push_back(db);
  if (!req_.dryRun) exec_.changed(db);
  return {};
}

// Desktop records as older journals list them: checked like created files when the line has
// their sums, left and told otherwise.
Status undoRun::undoOldRecords(const Json& line) {
  const Json* files = jsonArray(line, "files");
  if (!files) {
    for (const Json& p : line.value("paths", Json::array())) {
      if (p.is_string())
        report_.unchecked.push_back(sayf("{}：旧的导入记录没有校验值，没有删", p.get<std::string>()));
    }
    return {};
  }
  for (const Json& f : *files) {
    if (!inRecordFolders(lineText(f, "path"))) continue;
    if (Status s = undoCreated(f, say("Claude 桌面版的会话记录")); !s) return s;
  }
  return {};
}

// A transcript the import replaced: the backup goes back while the file holds what the import
// wrote; changed again since, it stays, and the backup is copied beside it.
Status undoRun::undoReplaced(const Json& line) {
  const std::string path = lineText(line, "path"), backup = lineText(line, "backup");
  if (!placesTrusted(path, backup) || exec_.isKept(path)) return {};
  if (std::string why = holds_.heldBy(path); !why.empty()) return exec_.keepHeld(path, std::move(why));
  // A file a move rewrote in place comes back with what it gained since; not a transcript a
  // moved copy replaced ("movedFrom"): one that went on since stays, as one changed otherwise.
  if (const auto landed = lineSum(line); landed && view_->header.kind == "move" && !line.contains("movedFrom")) {
    auto back = bringBackGrown(line, path, *landed);
    if (!back) return unexpected(back.error());
    if (*back != grownOutcome::notGrown) return {};
  }
  const auto old = sumOfFile(backup);
  if (!old) {
    exec_.keep(path, sayf("备份 {} 读不出来，留着现在的", backup));
    return {};
  }
  if (exec_.backAlready(path, *old)) return {};
  const std::string beside = path + std::string(kOldCopySuffix);
  const auto there = sumOfFile(beside);
  // A file of that name that is not the old copy is the user's: it stays, the copy stays in
  // the backup folder.
  const bool besideFree = !there || sameSum(there, *old);
  const std::string why = besideFree ? sayf("导入后又改过，留着；导入前的那份放在旁边：{}", beside)
                                     : sayf("导入后又改过，留着；导入前的那份在 {}", backup);
  if (const auto sum = lineSum(line)) {
    auto done = exec_.restore(path, backup, *sum, line, why);
    if (!done) return unexpected(done.error());
    if (*done == restoreOutcome::restored) report_.restored.push_back(path);
    if (*done != restoreOutcome::changed) return {};
  } else {
    exec_.keep(path, why);
  }
  if (req_.dryRun || there) return {};
  if (Status s = copyToBackup(backup, beside); !s) return s;
  exec_.changed(beside);
  return {};
}

// A file rewritten whole (session index, map file): back to its old copy while it is as the
// import left it, or taken away when there was none; the index, changed since, loses the
// merged lines and gets back the ones the merge dropped.
Status undoRun::undoSaved(const Json& line) {
  const std::string path = lineText(line, "path"), backup = lineText(line, "backup");
  if (!placesTrusted(path, backup, true) || exec_.isKept(path)) return {};
  // The file as the import left it: what an older journal's last "written" line says, else
  // what the line itself says.
  const auto found = written_.find(path);
  const Json& wrote = found == written_.end() ? line : *found->second;
  const auto sum = lineSum(wrote);
  if (!sum) {
    report_.unchecked.push_back(sayf("{}：导入记录里没有它写成的样子，没有还原", path));
    return {};
  }
  if (std::string why = holds_.heldBy(path); !why.empty()) return exec_.keepHeld(path, std::move(why));
  const auto now = sumOfFile(exec_.where(path));
  const bool merged = wrote.contains("added") && now && !sameSum(now, *sum);
  if (backup.empty() && !merged) return exec_.takeAway(path, *sum, say("导入写的文件"));
  if (const auto old = sumOfFile(backup); !backup.empty() && old && exec_.backAlready(path, *old)) return {};
  if (sameSum(now, *sum)) {
    auto done = exec_.restore(path, backup, *sum, line, std::string(say("导入后又改过，留着")));
    if (!done) return unexpected(done.error());
    if (*done == restoreOutcome::restored) report_.restored.push_back(path);
    return {};
  }
  if (!merged) {
    exec_.keep(path, std::string(say("导入后又改过，留着")));
    return {};
  }
  return unmerge(path, wrote);
}

// The session index changed since the import: the merged lines go, the dropped ones come back.
// The result replaces the index only while it is the file read, as the import's replacing
// rename does; written meanwhile, it is read again.
Status undoRun::unmerge(const std::string& path, const Json& wrote) {
  std::set<std::string, std::less<>> added;
  for (const Json& l : wrote["added"]) added.insert(str(l));
  std::vector<std::string> dropped;
  for (const Json& l : wrote.value("dropped", Json::array())) dropped.push_back(str(l));
  for (;;) {
    if (isCanceled(req_.cancel)) return unexpected(canceledError());
    const auto read = identityAt(AT_FDCWD, path);
    auto current = readFile(path);
    if (!current) return unexpected(current.error());
    const std::string taken = unmergeIndex(*current, added, dropped);
    if (taken == *current) return {};
    if (req_.dryRun) {
      report_.restored.push_back(path);
      return {};
    }
    auto temp = writeTempBeside(path, taken);
    if (!temp) return unexpected(temp.error());
    if (replaceIfStill(AT_FDCWD, *temp, path, read) == 0) {
      report_.restored.push_back(path);
      exec_.changed(path);
      return {};
    }
    const int err = errno;
    (void)fileOps().unlinkAt(AT_FDCWD, temp->c_str(), 0);
    if (err != ESTALE) return unexpected(Error::fromErrno("rename", path, err));
  }
}

// The Codex state: the rows and members each registration added, newest first, and the thread
// rows of the rollouts removed.
Status undoRun::undoCodexStates() {
  const std::vector<std::string>& removedRollouts = exec_.removedRollouts();
  if (codexStates_.empty() && removedRollouts.empty()) return {};
  if (codexStates_.empty()) codexStates_.emplace_back(nullptr, nullptr);
  for (std::size_t i = 0; i < codexStates_.size(); ++i) {
    const auto [line, view] = codexStates_[i];
    unregisterRequest r;
    r.codexDir = req_.paths.CodexDir;
    if (i + 1 == codexStates_.size()) r.removedRollouts = removedRollouts;
    if (line) {
      const std::string backup = lineText(*line, "backup");
      if (!line->contains("changes")) {
        report_.unchecked.push_back(
            sayf("Codex 侧边栏：旧的导入记录没有记下加了哪些项目，没有还原；导入前的副本在 {}", backup));
      } else {
        r.changes = (*line)["changes"];
      }
      if (places_.inBackup(style_.join(backup, kGlobalStateFile), view->dir)) {
        r.stateBackup = readFile(style_.join(backup, kGlobalStateFile)).value_or("");
      }
    }
    if (req_.dryRun || (r.changes.is_null() && r.removedRollouts.empty())) continue;
    if (r.changes.is_null()) r.changes = Json::object();
    auto done = unregisterCodexSidebar(r, host_);
    if (!done) return unexpected(Error::wrap(say("还原 Codex 侧边栏失败："), done.error()));
    for (const std::string& why : done->kept) exec_.keep(style_.join(r.codexDir, kStateDBFile), why);
    const std::string state = style_.join(r.codexDir, kGlobalStateFile);
    if (done->stateRestored && !std::count(report_.restored.begin(), report_.restored.end(), state))
      report_.restored.push_back(state);
    exec_.changed(style_.join(r.codexDir, kStateDBFile));
  }
  return {};
}

}  // namespace

Result<undoReport> undoJournals(const undoRequest& req, const Host& host, std::vector<journalView> chain,
                                const std::vector<journalView>& others) {
  undoRun run(req, host, std::move(chain), others);
  return run.run();
}

}  // namespace core
