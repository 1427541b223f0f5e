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

#include "core/base/broad.h"
#include "core/base/change_lock.h"
#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/file_ops.h"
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
#include "core/jobs/import_targets.h"
#include "core/jobs/move_records.h"
#include "core/stores/sync.h"
#include "core/stores/workspace.h"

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

bool missing(const Result<fileSum>& sum) {
  return !sum && sum.error().is(ErrorKind::not_found);
}

std::string realOf(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : "";
}

// "stem (撤销前)ext", then "stem (撤销前 2)ext", ...: where a changed file goes when something
// new took its name while the undo had it aside.
std::string besideName(PathStyle style, const std::string& path, int n) {
  const std::string name = style.base(path), ext = style.ext(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  const std::string mark = n == 1 ? " (撤销前)" : " (撤销前 " + std::to_string(n) + ")";
  return style.join(style.parent(path), stem + mark + ext);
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
  e.result = std::move(view.result);
  return e;
}

// The lines of a journal that still speak, last first: a "create" that a later "notLanded"
// line says did not land names a file that is not the import's.
std::vector<const Json*> linesBackwards(const journalView& view) {
  std::vector<const Json*> out;
  std::multiset<std::string> notLanded;
  for (auto it = view.records.rbegin(); it != view.records.rend(); ++it) {
    const std::string op = textOf(*it, "op"), path = textOf(*it, "path");
    if (op == "notLanded") {
      notLanded.insert(path);
      continue;
    }
    if (const auto cancelled = notLanded.find(path); op == "create" && cancelled != notLanded.end()) {
      notLanded.erase(cancelled);
      continue;
    }
    out.push_back(&*it);
  }
  return out;
}

// The files a line says the import wrote or relies on.
std::vector<std::string> filesNamed(const Json& line) {
  static const std::set<std::string, std::less<>> kOps{"create", "repair", "replace",
                                                       "uses",   "saved",  "record"};
  const std::string op = textOf(line, "op");
  if (kOps.contains(op)) return {textOf(line, "path")};
  std::vector<std::string> out;
  if (op != "records") return out;
  for (const Json& f : line.value("files", Json::array())) out.push_back(textOf(f, "path"));
  for (const Json& p : line.value("paths", Json::array())) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

// The files the journal read as view names as written or relied on, read line by line: the
// lines linesBackwards keeps, without holding the journal. A "notLanded" line cancels one
// "create" of its path before it, as linesBackwards pairs them.
std::set<std::string> filesReliedOn(const journalView& view) {
  std::set<std::string> out;
  std::map<std::string, int> creates;
  (void)forEachJournalLine(view, [&](const Json& line) {
    const std::string op = textOf(line, "op");
    if (op == "create") {
      ++creates[textOf(line, "path")];
    } else if (op == "notLanded") {
      if (const auto it = creates.find(textOf(line, "path")); it != creates.end() && it->second > 0)
        --it->second;
    } else {
      for (std::string& path : filesNamed(line)) out.insert(std::move(path));
    }
  });
  for (const auto& [path, n] : creates) {
    if (n > 0) out.insert(path);
  }
  return out;
}

// Whether the journal says it was resumed by the import of the backup folder dir.
bool resumedBy(const journalView& view, PathStyle style, const std::string& dir) {
  return std::any_of(view.resumedBy.begin(), view.resumedBy.end(),
                     [&](const std::string& by) { return style.base(by) == style.base(dir); });
}

// Journals by their backup folders' names, which begin with the time the import started.
void newestFirst(std::vector<journalView>& journals, PathStyle style) {
  std::sort(journals.begin(), journals.end(), [&](const journalView& a, const journalView& b) {
    return style.base(a.dir) > style.base(b.dir);
  });
}

// The import chosen and, recursively, every import it finished: one undo, newest first.
std::vector<journalView> chainOf(journalView chosen, std::vector<journalView>& all, PathStyle style) {
  std::vector<journalView> chain{std::move(chosen)};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (journalView& view : all) {
      if (!view.dir.empty() && view.dir != chain[i].dir && view.undone.empty() &&
          resumedBy(view, style, chain[i].dir))
        chain.push_back(std::exchange(view, journalView{}));
    }
  }
  newestFirst(chain, style);
  return chain;
}

// A file of a conversation in the store: its conversation and whether it is the conversation's
// own transcript.
struct conversationFile {
  std::string id;
  bool transcript = false;
};

// One undo: the journals' lines taken back, last work first.
class undoRun {
 public:
  undoRun(const undoRequest& req, const Host& host, std::vector<journalView> chain,
          const std::vector<journalView>& others)
      : req_(req),
        host_(host),
        style_(host.style()),
        chain_(std::move(chain)),
        sessionDirs_(newMapper(req.paths.config(req.app, host), style_).srcs),
        conversationDirs_(perConversationDirs(host, req.app, req.paths)) {
    const journalView& chosen = chain_.front();
    report_.import = chosen.dir;
    report_.pack = chosen.header.pack;
    report_.target = chosen.header.target;
    report_.dryRun = req.dryRun;
    recordRoots_ = claudeMetaRoots(host);
    const std::string chosenId = style_.base(chosen.dir);
    // Newest first: a file several imports rely on names the one to undo first.
    for (const journalView& view : others) {
      const std::string id = style_.base(view.dir);
      const std::string why = id > chosenId ? "导入 " + id + " 还要用它；先撤销导入 " + id + "，再撤销这一次"
                                            : "导入 " + id + " 还要用它";
      for (const std::string& path : filesReliedOn(view)) relied_.try_emplace(path, why);
    }
    for (const journalView& view : chain_) {
      for (const Json& r : view.records) {
        if (textOf(r, "op") == "undoAside") asides_[textOf(r, "path")].push_back(textOf(r, "aside"));
      }
    }
  }

  Result<undoReport> run();

 private:
  void enter(const journalView& view);
  std::string targetProblem(const std::string& target) const;
  void findChangedConversations();
  conversationFile conversationOf(const std::string& path) const;
  std::string heldBy(const std::string& path) const;
  Status keepHeld(const std::string& path, std::string why);
  Status undoLine(const Json& line);
  Status undoCreated(const Json& line, std::string_view what);
  bool inRecordFolders(const std::string& path);
  Status undoReplaced(const Json& line);
  Status undoSaved(const Json& line);
  Status undoOldRecords(const Json& line);
  Status undoMovedAway(const Json& line);
  Status undoRenamed(const Json& line);
  Status undoCodexStates();
  Status takeAway(const std::string& path, const fileSum& sum, std::string_view what);
  Result<std::string> moveAside(const std::string& path);
  std::string pendingAside(const std::string& path) const;
  Status putBack(const std::string& aside, const std::string& path, std::string why);
  void noteRollout(const std::string& path);
  Status removeTemp(const std::string& path);
  void removeFolders();
  bool folderAllowed(const std::string& dir) const;
  Status restore(const std::string& backup, const std::string& path, const Json& line);
  bool allowed(const std::string& path, const std::vector<std::string>& roots) const;
  bool inBackup(const std::string& path) const { return allowed(path, {view_->dir}); }
  bool placesTrusted(const std::string& path, const std::string& backup, bool noBackup = false);
  void notTouched(const std::string& path);
  void keep(const std::string& path, std::string why) {
    kept_.insert(path);
    report_.kept.push_back({path, std::move(why)});
  }
  bool isKept(const std::string& path) const { return kept_.contains(path); }
  void changed(const std::string& path) {
    if (req_.step) req_.step(path);
  }

  const undoRequest& req_;
  const Host& host_;
  PathStyle style_;
  std::vector<journalView> chain_;
  std::vector<source> sessionDirs_;
  std::vector<conversationDir> conversationDirs_;
  // The journal being undone, its roots and what is wrong with its target.
  const journalView* view_ = nullptr;
  std::vector<std::string> roots_;
  std::string targetProblem_;
  std::map<std::string, const Json*> written_;

  std::vector<std::string> recordRoots_;
  std::map<std::string, std::string> relied_;  // path -> why another import needs it
  std::map<std::string, std::vector<std::string>> asides_;
  std::set<std::string> changedConversations_;
  std::set<std::string> kept_;
  std::vector<std::string> folders_;
  std::vector<std::string> removedRollouts_;
  std::vector<std::pair<const Json*, const journalView*>> codexStates_;
  int asideSerial_ = 0;
  undoReport report_;
};

Result<undoReport> undoRun::run() {
  findChangedConversations();
  // The newest import first, each from its last work back: what a later step built on goes
  // before its ground.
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
  removeFolders();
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
  roots_ = {req_.paths.root(req_.app)};
  targetProblem_ = targetProblem(view.header.target);
  if (!view.header.target.empty() && targetProblem_.empty()) roots_.push_back(view.header.target);
  written_.clear();
  for (const Json& r : view.records) {
    if (textOf(r, "op") == "written") written_[textOf(r, "path")] = &r;
  }
}

// Why the journal's target may not be touched; empty when it may. The journal lies in a folder
// anyone running as the user can edit: the target counts only when an import recorded it in
// either store (roots from Paths, never from a journal) and it is not a folder too broad to
// have been one.
std::string undoRun::targetProblem(const std::string& target) const {
  if (target.empty()) return "";
  const std::string clean = style_.clean(target);
  if (broadFolder(host_, clean)) return "目标文件夹 " + target + " 太宽泛";
  for (const std::string& root : {req_.paths.ClaudeDir, req_.paths.CodexDir}) {
    for (const std::string& recorded : recordedTargets(root)) {
      if (style_.equal(style_.clean(recorded), clean)) return "";
    }
  }
  return "目标文件夹 " + target + " 没有导入的登记";
}

// Whether a line's file lies where the undo may change it and its old copy in the import's
// backup folder (or, when that may be, is none); told when not.
bool undoRun::placesTrusted(const std::string& path, const std::string& backup, bool noBackup) {
  // A move re-keys Claude Code's config file, which lies outside the store unless
  // CLAUDE_CONFIG_DIR puts it there.
  const bool moveConfig = view_->header.kind == "move" && path == claudeConfigFile(host_);
  if (!moveConfig && !allowed(path, roots_)) {
    notTouched(path);
    return false;
  }
  if ((noBackup && backup.empty()) || inBackup(backup)) return true;
  report_.unchecked.push_back(path + "：导入记录里的位置不对，没有动");
  return false;
}

void undoRun::notTouched(const std::string& path) {
  if (!targetProblem_.empty() && style_.inside(path, style_.clean(view_->header.target))) {
    report_.unchecked.push_back(path + "：" + targetProblem_ + "，没有动");
  } else {
    report_.unchecked.push_back(path + "：不在这次导入该动的文件夹里，没有动");
  }
}

// The conversations whose transcript the undo keeps because it changed since: judged on the
// transcript's newest line before anything is taken away, so that none of their files goes.
void undoRun::findChangedConversations() {
  std::set<std::string> seen;
  for (const journalView& view : chain_) {
    for (const Json* line : linesBackwards(view)) {
      const std::string op = textOf(*line, "op"), path = textOf(*line, "path");
      if (op != "create" && op != "repair" && op != "replace") continue;
      const conversationFile file = conversationOf(path);
      if (!file.transcript || !seen.insert(path).second) continue;
      const std::string aside = pendingAside(path);
      const auto now = sumOfFile(aside.empty() ? path : aside);
      const auto sum = sumOf(*line);
      const bool backAlready = op == "replace" && now && same(sumOfFile(textOf(*line, "backup")), *now);
      if (relied_.contains(path) || (now && !backAlready && !(sum && same(now, *sum))))
        changedConversations_.insert(file.id);
    }
  }
}

// The conversation of a file in the store's session and per-conversation folders (by its key,
// the name it travels under in a pack); no id for other files.
conversationFile undoRun::conversationOf(const std::string& path) const {
  const auto rest = [&](const std::string& dir) -> std::optional<std::string> {
    const std::string root = style_.clean(dir);
    if (!style_.inside(path, root)) return std::nullopt;
    return style_.toSlash(path.substr(root.size() + 1));
  };
  for (const source& src : sessionDirs_) {
    const auto rel = rest(src.dir);
    if (!rel) continue;
    const std::string key = src.prefix + "/" + *rel;
    const std::string id = req_.app == kClaude ? claudeSessionOf(key) : sessionID(req_.app, key);
    return {id, !sessionID(req_.app, key).empty()};
  }
  for (const conversationDir& d : conversationDirs_) {
    if (const auto rel = rest(d.dir)) return {rel->substr(0, rel->find('/')), false};
  }
  return {};
}

// Why a file must stay whatever it holds: another import relies on it, or it belongs to a
// conversation that stays. Empty when nothing holds it.
std::string undoRun::heldBy(const std::string& path) const {
  if (const auto it = relied_.find(path); it != relied_.end()) return it->second;
  const conversationFile file = conversationOf(path);
  if (!file.id.empty() && !file.transcript && changedConversations_.contains(file.id))
    return "它所属的对话留着，这个对话的文件也都留着";
  return "";
}

Status undoRun::undoLine(const Json& line) {
  const std::string op = textOf(line, "op");
  const std::string path = textOf(line, "path");
  if (op == "create" || op == "repair") {
    if (allowed(path, roots_) || allowed(path, recordRoots_)) return undoCreated(line, "导入写的文件");
    notTouched(path);
    return {};
  }
  if (op == "record") return inRecordFolders(path) ? undoCreated(line, "Claude 桌面版的会话记录") : Status{};
  if (op == "replace") return undoReplaced(line);
  if (op == "saved") return undoSaved(line);
  if (op == "records") return undoOldRecords(line);
  if (op == "moved") return undoMovedAway(line);
  if (op == "renamed") return undoRenamed(line);
  if (op == "temp") return removeTemp(path);
  if (op == "dir") {
    if (folderAllowed(path)) folders_.push_back(path);
  } else if (op == "codexState") {
    codexStates_.emplace_back(&line, view_);
  }
  // "uses", "step", "done", "resumed", "undone", "undoAside": nothing on disk to take back.
  return {};
}

// A file the import created, a desktop record among them, at a place allowed: taken away while
// it holds what the import wrote.
Status undoRun::undoCreated(const Json& line, std::string_view what) {
  const std::string path = textOf(line, "path");
  if (isKept(path)) return {};
  if (std::string why = heldBy(path); !why.empty()) return keepHeld(path, std::move(why));
  const auto sum = sumOf(line);
  if (!sum) {
    if (fileExists(path)) keep(path, std::string(what) + "没有校验值，留着");
    return {};
  }
  return takeAway(path, *sum, what);
}

// A file a move took away into its backup folder: put back while nothing is at its place
// (its folder made again), left as it is when it is still there unchanged (the move was cut off
// before it took it), kept when something else took its place.
Status undoRun::undoMovedAway(const Json& line) {
  const std::string path = textOf(line, "path"), backup = textOf(line, "backup");
  if (!placesTrusted(path, backup) || isKept(path)) return {};
  if (const auto now = sumOfFile(path); !missing(now)) {
    const auto sum = sumOf(line);
    if (!(sum && same(now, *sum))) keep(path, "移走后这里又有了别的文件，原来那份在 " + backup);
    return {};
  }
  if (!req_.dryRun) {
    if (Status s = makeDirs(style_.parent(path)); !s) return s;
  }
  if (Status s = restore(backup, path, line); !s) return s;
  report_.restored.push_back(path);
  return {};
}

// The folder a move renamed, renamed back while its old place is free: only in a move's
// journal, only the two folders its header names, neither of them broad.
Status undoRun::undoRenamed(const Json& line) {
  const std::string from = textOf(line, "from"), to = textOf(line, "to");
  const journalHeader& h = view_->header;
  if (h.kind != "move" || from != h.pack || to != h.target || broadFolder(host_, from) || broadFolder(host_, to)) {
    report_.unchecked.push_back(to + "：导入记录里的位置不对，没有动");
    return {};
  }
  if (!dirExists(to)) return {};
  if (fileExists(from)) {
    keep(to, "旧位置 " + from + " 又有了东西，文件夹留在这里");
    return {};
  }
  report_.restored.push_back(from);
  if (req_.dryRun) return {};
  if (renameNoReplace(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str()) != 0)
    return unexpected(Error::fromErrno("rename", to, errno));
  changed(from);
  return {};
}

// Desktop records as older journals list them: checked like created files when the line has
// their sums, left and told otherwise.
Status undoRun::undoOldRecords(const Json& line) {
  const Json* files = jsonArray(line, "files");
  if (!files) {
    for (const Json& p : line.value("paths", Json::array())) {
      if (p.is_string())
        report_.unchecked.push_back(p.get<std::string>() + "：旧的导入记录没有校验值，没有删");
    }
    return {};
  }
  for (const Json& f : *files) {
    if (!inRecordFolders(textOf(f, "path"))) continue;
    if (Status s = undoCreated(f, "Claude 桌面版的会话记录"); !s) return s;
  }
  return {};
}

// Whether a desktop record lies in the desktop app's folders; told when it does not.
bool undoRun::inRecordFolders(const std::string& path) {
  if (allowed(path, recordRoots_)) return true;
  report_.unchecked.push_back(path + "：不在 Claude 桌面版的记录文件夹里，没有动");
  return false;
}

// A transcript the import replaced: the backup goes back while the file holds what the import
// wrote; changed again since, it stays, and the backup is copied beside it.
Status undoRun::undoReplaced(const Json& line) {
  const std::string path = textOf(line, "path"), backup = textOf(line, "backup");
  if (!placesTrusted(path, backup) || isKept(path)) return {};
  if (std::string why = heldBy(path); !why.empty()) return keepHeld(path, std::move(why));
  const auto old = sumOfFile(backup);
  if (!old) {
    keep(path, "备份 " + backup + " 读不出来，留着现在的");
    return {};
  }
  const auto now = sumOfFile(path);
  if (same(now, *old)) return {};  // put back already
  const auto sum = sumOf(line);
  if (sum && same(now, *sum)) {
    if (Status s = restore(backup, path, line); !s) return s;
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
// import left it, or taken away when there was none; the index, changed since, loses the
// merged lines and gets back the ones the merge dropped.
Status undoRun::undoSaved(const Json& line) {
  const std::string path = textOf(line, "path"), backup = textOf(line, "backup");
  if (!placesTrusted(path, backup, true) || isKept(path)) return {};
  // The file as the import left it: what an older journal's last "written" line says, else
  // what the line itself says.
  const auto found = written_.find(path);
  const Json& wrote = found == written_.end() ? line : *found->second;
  const auto sum = sumOf(wrote);
  if (!sum) {
    report_.unchecked.push_back(path + "：导入记录里没有它写成的样子，没有还原");
    return {};
  }
  if (std::string why = heldBy(path); !why.empty()) return keepHeld(path, std::move(why));
  const auto now = sumOfFile(path);
  const bool merged = wrote.contains("added") && now && !same(now, *sum);
  if (backup.empty() && !merged) return takeAway(path, *sum, "导入写的文件");
  if (!backup.empty() && same(now, sumOfFile(backup).value_or(fileSum{-1, 0}))) return {};
  if (same(now, *sum)) {
    if (Status s = restore(backup, path, line); !s) return s;
    report_.restored.push_back(path);
    return {};
  }
  if (!merged) {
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

// The Codex state: the rows and members each registration added, newest first, and the thread
// rows of the rollouts removed.
Status undoRun::undoCodexStates() {
  if (codexStates_.empty() && removedRollouts_.empty()) return {};
  if (codexStates_.empty()) codexStates_.emplace_back(nullptr, nullptr);
  for (std::size_t i = 0; i < codexStates_.size(); ++i) {
    const auto [line, view] = codexStates_[i];
    unregisterRequest r;
    r.codexDir = req_.paths.CodexDir;
    if (i + 1 == codexStates_.size()) r.removedRollouts = removedRollouts_;
    if (line) {
      const std::string backup = textOf(*line, "backup");
      if (!line->contains("changes")) {
        report_.unchecked.push_back(
            "Codex 侧边栏：旧的导入记录没有记下加了哪些项目，没有还原；导入前的副本在 " + backup);
      } else {
        r.changes = (*line)["changes"];
      }
      if (allowed(style_.join(backup, kGlobalStateFile), {view->dir})) {
        r.stateBackup = readFile(style_.join(backup, kGlobalStateFile)).value_or("");
      }
    }
    if (req_.dryRun || (r.changes.is_null() && r.removedRollouts.empty())) continue;
    if (r.changes.is_null()) r.changes = Json::object();
    auto done = unregisterCodexSidebar(r, host_);
    if (!done) return unexpected(Error::wrap("还原 Codex 侧边栏失败：", done.error()));
    for (const std::string& why : done->kept) keep(style_.join(r.codexDir, kStateDBFile), why);
    const std::string state = style_.join(r.codexDir, kGlobalStateFile);
    if (done->stateRestored && !std::count(report_.restored.begin(), report_.restored.end(), state))
      report_.restored.push_back(state);
    changed(style_.join(r.codexDir, kStateDBFile));
  }
  return {};
}

// Takes path away when it holds sum. It is moved aside first and checked there, so that a write
// landing between a check and a removal can never be lost: what is not the import's goes back.
Status undoRun::takeAway(const std::string& path, const fileSum& sum, std::string_view what) {
  const std::string why = std::string(what) + "在导入后改过，留着";
  std::string aside = pendingAside(path);
  if (aside.empty()) {
    const auto now = sumOfFile(path);
    if (missing(now)) {
      noteRollout(path);
      return {};
    }
    if (!same(now, sum)) {
      keep(path, why);
      return {};
    }
    if (req_.dryRun) {
      report_.removed.push_back(path);
      return {};
    }
    auto moved = moveAside(path);
    if (!moved) return unexpected(moved.error());
    aside = *moved;
    if (aside.empty()) {  // gone meanwhile
      noteRollout(path);
      return {};
    }
  }
  if (!same(sumOfFile(aside), sum)) return putBack(aside, path, why);
  report_.removed.push_back(path);
  if (req_.dryRun) return {};
  if (fileOps().unlinkAt(AT_FDCWD, aside.c_str(), 0) != 0 && errno != ENOENT)
    return unexpected(Error::fromErrno("remove", aside, errno));
  changed(path);
  noteRollout(path);
  return {};
}

// Moves path to a new name beside it, the move journaled first; the name, or empty when nothing
// was at path. The system's error.
Result<std::string> undoRun::moveAside(const std::string& path) {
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

// A file an earlier run of this undo moved aside from path and did not finish with; empty when
// there is none. Only a name the undo itself gives, beside path, is taken: the journal is not
// trusted to name any other file.
std::string undoRun::pendingAside(const std::string& path) const {
  const auto found = asides_.find(path);
  if (found == asides_.end()) return "";
  for (const std::string& aside : found->second) {
    if (style_.parent(aside) != style_.parent(path) || !text::hasPrefix(aside, path + ".undo-") ||
        !text::hasSuffix(aside, kTempSuffix) || !fileExists(aside))
      continue;
    return aside;
  }
  return "";
}

// A file something else needs stays: at path, or, moved aside by an earlier run, put back there.
Status undoRun::keepHeld(const std::string& path, std::string why) {
  if (const std::string aside = pendingAside(path); !aside.empty())
    return putBack(aside, path, std::move(why));
  keep(path, std::move(why));
  return {};
}

// A file that was not the import's back at path; when something new is there now, beside it
// under the first free besideName. Kept either way.
Status undoRun::putBack(const std::string& aside, const std::string& path, std::string why) {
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
  keep(path, at == path ? why : why + "；撤销时这里又有了新文件，它移到了 " + at);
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
Status undoRun::removeTemp(const std::string& path) {
  if (!text::hasSuffix(path, kTempSuffix) || !allowed(path, roots_)) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || req_.dryRun) return {};
  if (fileOps().unlinkAt(AT_FDCWD, path.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return unexpected(Error::fromErrno("remove", path, errno));
  }
  changed(path);
  return {};
}

// A folder the import says it made may go when empty: inside the roots, the store itself, or
// the target with the folders made to hold it, none of them broad.
bool undoRun::folderAllowed(const std::string& dir) const {
  if (allowed(dir, roots_) || allowed(dir, recordRoots_) || dir == style_.clean(req_.paths.root(req_.app)))
    return true;
  const std::string target = style_.clean(view_->header.target);
  if (view_->header.target.empty() || !targetProblem_.empty()) return false;
  return dir == target || (style_.inside(target, dir) && !broadFolder(host_, dir));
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
    if (fileOps().unlinkAt(AT_FDCWD, dir.c_str(), AT_REMOVEDIR) == 0) {
      report_.folders.push_back(dir);
      changed(dir);
    }
  }
}

// The backup's copy put in place of path: copied beside it, given the old file's mode (the
// line's "mode", else the mode of the file it replaces) and its time (the line's "mtime", in
// nanoseconds, when known), synced, renamed over it.
Status undoRun::restore(const std::string& backup, const std::string& path, const Json& line) {
  if (req_.dryRun) return {};
  const FileOps& ops = fileOps();
  const std::string temp = path + ".undo" + std::string(kTempSuffix);
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)ops.unlinkAt(AT_FDCWD, temp.c_str(), 0);
  if (Status s = copyToBackup(backup, temp); !s) return s;
  // Other programs may read the file as another user: it comes back as open as it was.
  std::optional<std::int64_t> mode = jsonInt(line, "mode");
  if (!mode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode;
  if (mode) (void)::chmod(temp.c_str(), static_cast<mode_t>(*mode) & 0777);
  // The old time too: the apps sort and clean up by it, and a later import weighs it.
  if (const auto mtime = jsonInt(line, "mtime")) {
    const std::int64_t secs = floorSeconds(*mtime);
    const timespec at{static_cast<time_t>(secs), static_cast<long>(*mtime - secs * kNanosPerSecond)};
    const timespec times[2] = {at, at};
    ::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  if (ops.renameAt(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), 0) != 0) {
    const int err = errno;
    (void)ops.unlinkAt(AT_FDCWD, temp.c_str(), 0);
    return unexpected(Error::fromErrno("rename", path, err));
  }
  // The rename lasts across a crash; a failure is ignored (the rename is done).
  (void)syncPath(style_.parent(path));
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

namespace {

// The journals of the app's store, and the one the request names in it.
struct undoChoice {
  std::vector<journalView> journals;
  std::vector<journalView>::iterator chosen;
};

Result<undoChoice> chooseImport(const undoRequest& req, PathStyle style) {
  undoChoice c;
  c.journals = listJournals(style, req.paths.root(req.app));
  c.chosen = std::find_if(c.journals.begin(), c.journals.end(), [&](const journalView& view) {
    if (view.header.app != req.app) return false;
    if (!req.import.empty()) return style.base(view.dir) == req.import;
    return view.undone.empty() && (req.pack.empty() || view.header.pack == req.pack) &&
           (req.target.empty() || view.header.target == req.target);
  });
  if (c.chosen == c.journals.end()) {
    if (req.import.empty()) return unexpected(Error("没有可以撤销的导入", ErrorKind::not_found));
    return unexpected(Error("找不到这次导入：" + req.import, ErrorKind::not_found));
  }
  return c;
}

}  // namespace

Result<undoReport> Undo(const undoRequest& req, const Host& host) {
  if (req.app == kCodex && !req.dryRun) {
    auto running = runningCodexCheck(req.paths.CodexDir, host);
    if (running && !running->empty()) return unexpected(codexRunningError(*running, req.paths.CodexDir));
  }
  const PathStyle style = host.style();
  auto choice = chooseImport(req, style);
  if (!choice) return unexpected(choice.error());
  // An undo changes the store and the target: no import or other undo may change them meanwhile.
  // What to undo is read again once they are held.
  std::optional<changeLock> held;
  if (!req.dryRun) {
    const std::string& target = choice->chosen->header.target;
    auto lock =
        lockForChange(req.paths.root(req.app), dirExists(target) ? target : "", kChangeLockWait, req.cancel);
    if (!lock) return unexpected(lock.error());
    held.emplace(std::move(*lock));
    choice = chooseImport(req, style);
    if (!choice) return unexpected(choice.error());
  }
  std::vector<journalView>& journals = choice->journals;
  std::vector<journalView> chain = chainOf(std::exchange(*choice->chosen, journalView{}), journals, style);
  // The imports undone are the ones read whole.
  for (journalView& view : chain) {
    auto whole = readJournal(view.dir);
    if (!whole) return unexpected(whole.error());
    view = std::move(*whole);
  }
  // Every other import of either app that is not undone: what it names stays.
  const std::string& otherRoot = req.app == kClaude ? req.paths.CodexDir : req.paths.ClaudeDir;
  if (style.clean(otherRoot) != style.clean(req.paths.root(req.app))) {
    for (journalView& view : listJournals(style, otherRoot)) journals.push_back(std::move(view));
  }
  std::erase_if(journals, [](const journalView& view) { return view.dir.empty() || !view.undone.empty(); });
  newestFirst(journals, style);
  undoRun run(req, host, std::move(chain), journals);
  return run.run();
}

}  // namespace core
