#include "core/jobs/move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/base/anchored_dir.h"
#include "core/base/change_lock.h"
#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/io.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/codex/running_codex.h"
#include "core/jobs/executor.h"
#include "core/jobs/extract.h"
#include "core/jobs/forks.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/move_clash.h"
#include "core/jobs/move_codex.h"
#include "core/jobs/move_plan.h"
#include "core/jobs/move_records.h"
#include "core/jobs/move_running.h"
#include "core/jobs/move_steps.h"
#include "core/stores/rewrite.h"

namespace core {

namespace {

constexpr std::string_view kHistoryFile = "history.jsonl";

// The folder decision: whether the folder itself is renamed. Refusals as Move says.
Result<bool> decideFolder(const moveRequest& req) {
  const bool oldThere = dirExists(req.from), newThere = dirExists(req.to);
  if (!oldThere && !newThere)
    return unexpected(Error(sayf("旧位置 {} 和新位置 {} 都不存在", req.from, req.to), ErrorKind::not_found));
  if (oldThere && newThere && !req.historyOnly)
    return unexpected(Error(
        sayf("新位置 {} 已经有了，旧位置 {} 也还在；只移动对话记录请加 --history-only", req.to, req.from),
        ErrorKind::exists));
  if (!oldThere || req.historyOnly) return false;
  struct stat from {}, into {};
  const std::string parent = PathStyle::posix().parent(req.to);
  if (::stat(parent.c_str(), &into) != 0)
    return unexpected(
        Error(sayf("新位置的上一级文件夹 {} 不存在，请先建好它", parent), ErrorKind::not_found));
  if (::stat(req.from.c_str(), &from) != 0) return unexpected(Error::fromErrno("stat", req.from, errno));
  if (from.st_dev != into.st_dev)
    return unexpected(
        Error(sayf("{} 和 {} 不在同一个文件系统上，文件夹没法直接改名；请先自己把它挪过去，再只移动对话记录",
                   req.from, parent),
              ErrorKind::invalid));
  return true;
}

Status checkRequest(const moveRequest& req, PathStyle style) {
  if (!req.app.empty() && req.app != kClaude && req.app != kCodex)
    return unexpected(Error(sayf("不认识的应用“{}”（可用：claude、codex）", req.app), ErrorKind::invalid));
  if (!style.isAbs(req.from) || !style.isAbs(req.to))
    return unexpected(Error(std::string(say("旧位置和新位置都要是完整路径")), ErrorKind::invalid));
  if (style.equal(req.from, req.to))
    return unexpected(Error(std::string(say("旧位置和新位置是同一个文件夹")), ErrorKind::invalid));
  if (style.inside(req.to, req.from))
    return unexpected(Error(std::string(say("新位置在旧文件夹里面")), ErrorKind::invalid));
  return {};
}

// The first name keptName gives for name that taken says is free.
template <class Taken>
std::string besideFree(const std::string& name, Taken taken) {
  for (int n = 1;; ++n) {
    std::string beside = keptName(name, n);
    if (!taken(beside)) return beside;
  }
}

class moveRun {
 public:
  moveRun(const moveRequest& req, const std::vector<folderMove>& moves, bool renameFolder, const Host& host,
          moveReport& report)
      : req_(req),
        host_(host),
        style_(host.style()),
        projects_(style_.join(req.paths.ClaudeDir, "projects")),
        renameFolder_(renameFolder),
        moves_(moves),
        rewriter_(moveRewriter(moves)),
        report_(report),
        journal_(backupDirFor(host, req.paths.ClaudeDir, host.nowNanos()), moveHeader(kClaude, req, host)),
        dirs_(projects_) {}

  Status run();

 private:
  std::vector<std::string> projectFolders(const claudeMovePlan& plan) const;
  Status moveFiles(const claudeMovePlan& plan);
  Status decideClashes(const claudeMovePlan& plan);
  Status moveAppRecords(const claudeMovePlan& plan);
  Status stageFile(const movedFile& file, executor& ex);
  // The one there backed up before the moved copy replaces it: the fields of its "replace"
  // line, or nothing when the transcript there changed since it was related.
  Result<std::optional<Json>> backUpReplaced(const movedFile& file, const movedClash& clash,
                                             const anchoredPlace& place, std::optional<fileIdentity>& replaces);
  Status takeOld(const std::string& rel, const fileIdentity& before, const std::string& to);
  void removeEmptied(const claudeMovePlan& plan) const;
  Status saveRecord(const std::string& path, const std::optional<std::string>& now, std::string_view kind) {
    return saveMovedFile(journal_, report_, req_.dryRun, path, now, kind);
  }
  // The rewriter for a transcript on its way: the move's paths, and its project folder's own
  // paths (memory, tool results) into the folder it goes to.
  const lineRewriter& transcriptRewriter(const movedFile& file);
  // The regular file at rel below the projects folder, links not followed.
  std::optional<fileIdentity> identityOf(const std::string& rel) const;

  const moveRequest& req_;
  const Host& host_;
  PathStyle style_;
  std::string projects_;
  bool renameFolder_;
  const std::vector<folderMove>& moves_;
  lineRewriter rewriter_;
  const lineRewriter plain_{PathStyle::posix()};
  std::map<std::pair<std::string, std::string>, lineRewriter> folderRewriters_;  // by (old, new) folder
  moveReport& report_;
  importJournal journal_;
  anchoredDirs dirs_;
  // The conversations whose transcript the new project folder holds already, by id.
  std::map<std::string, movedClash, std::less<>> clashes_;
  // The files staged (an intent's entry is its number here): the old path below the projects
  // folder, what it was when it was read, its step and the fork it went to.
  struct stagedFile {
    std::string from;
    fileIdentity before;
    std::string_view kind;
    std::string fork;
  };
  std::vector<stagedFile> staged_;
  // The ones taken from their old place, with where their copy is (empty for a fork's: a
  // conversation of its own, which an undo never brings back to the old place).
  struct landedFile {
    std::string from;
    fileIdentity before;
    std::string to;
  };
  std::vector<landedFile> landed_;
};

// The project folders the files of the plan leave and go to.
std::vector<std::string> moveRun::projectFolders(const claudeMovePlan& plan) const {
  std::set<std::string> names(plan.folders.begin(), plan.folders.end());
  for (const movedFile& file : plan.files) names.insert(file.to.substr(0, file.to.find('/')));
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(projects_ + "/" + name);
  return out;
}

Status moveRun::run() {
  // The physical new path names the project folders.
  auto plan = planClaudeMove(projects_, moves_, moves_.back().to);
  if (!plan) return unexpected(plan.error());
  report_.conversations += plan->conversations.size();
  if (!req_.dryRun) {
    if (Status s = claudeStopped({req_.from, req_.to}, projectFolders(*plan), host_); !s) return s;
  }
  if (renameFolder_) {
    if (Status s = renameFolder(journal_, req_, report_); !s) return s;
  }
  if (Status s = moveFiles(*plan); !s) return s;
  if (Status s = moveAppRecords(*plan); !s) return s;
  const folderMove& logical = moves_.front();
  const std::string config = claudeConfigFile(host_);
  if (auto text = readFile(config)) {
    if (Status s = saveRecord(config, rekeyClaudeProjects(*text, logical), "config"); !s) return s;
  }
  const std::string history = style_.join(req_.paths.ClaudeDir, kHistoryFile);
  if (auto text = readFile(history)) {
    if (Status s = saveRecord(history, moveHistoryProjects(*text, logical), "history"); !s) return s;
  }
  return finishJournal(journal_, {{"sessions", plan->conversations.size()}, {"files", landed_.size()}}, report_);
}

// The desktop application's records of the moved conversations, their paths moved like the
// transcripts' own: its list shows each conversation under the folder its record names.
Status moveRun::moveAppRecords(const claudeMovePlan& plan) {
  const claudeAppState app = loadClaudeApp(host_);
  for (const auto& [id, meta] : app.live) {
    if (!plan.conversations.contains(id)) continue;
    if (auto text = readFile(meta.File)) {
      const auto moved = mapLines(*text, [&](std::string_view line) {
        std::string out;
        return std::string(rewriter_.line(line, out));
      });
      if (Status s = saveRecord(meta.File, moved, "record"); !s) return s;
    }
  }
  return {};
}

// Every file of the plan written at its new place (the executor never replaces one), then,
// once they are on disk, the old ones taken away into the backup folder.
Status moveRun::moveFiles(const claudeMovePlan& plan) {
  syncList written;
  const auto redecide = [](const intent& change) -> Result<std::pair<entryFate, std::optional<anchoredPlace>>> {
    anchoredPlace place{change.dest.dir,
                        besideFree(change.dest.name, [&](const std::string& n) { return statAt(change.dest.dir, n).has_value(); })};
    return std::pair{entryFate{fateKind::keepBeside, place.path(), ""}, std::optional{place}};
  };
  const auto done = [this](const intent& change, const entryFate& final) {
    if (final.kind == fateKind::skip) return;
    const stagedFile& f = staged_[change.entry];
    const bool beside = final.kind == fateKind::keepBeside && f.kind == "file";
    report_.steps.push_back(
        {std::string(beside ? "beside" : f.kind), projects_ + "/" + f.from, change.dest.path(), f.fork});
    landed_.push_back({f.from, f.before, f.fork.empty() ? change.dest.path() : ""});
  };
  if (Status s = decideClashes(plan); !s) return s;
  {
    executor ex(journal_, written, redecide, done);
    for (const movedFile& file : plan.files) {
      if (isCanceled(req_.cancel)) return unexpected(canceledError());
      if (Status s = stageFile(file, ex); !s) return s;
    }
    if (Status s = ex.flush(); !s) return s;
  }
  if (Status s = written.syncAll(); !s) return s;
  for (const auto& [from, before, to] : landed_) {
    if (Status s = takeOld(from, before, to); !s) return s;
  }
  if (!req_.dryRun) removeEmptied(plan);
  return {};
}

// The conversations of the plan whose transcript the new project folder holds already, each
// related by lines to the one there.
Status moveRun::decideClashes(const claudeMovePlan& plan) {
  for (const movedFile& file : plan.files) {
    const std::string there = projects_ + "/" + file.to;
    if (!file.own || !identityAt(AT_FDCWD, there)) continue;
    auto clash = decideClash(file.conversation, projects_ + "/" + file.from, transcriptRewriter(file), there,
                             req_.cancel);
    if (!clash) return unexpected(clash.error());
    clashes_.emplace(file.conversation, std::move(*clash));
  }
  return {};
}

// One file written to a temporary file beside its new place (rewritten when it is a
// transcript, changed when it goes to a fork) and staged; a file of a conversation the new
// place holds every line of is not written, only taken from its old place. A dry run only
// tells where each would go.
Status moveRun::stageFile(const movedFile& file, executor& ex) {
  const std::string from = projects_ + "/" + file.from;
  const auto before = identityOf(file.from);
  if (!before) return {};
  const auto found = clashes_.find(file.conversation);
  const movedClash* clash = found == clashes_.end() ? nullptr : &found->second;
  const bool forked = clash && clash->kind == clashKind::forked;
  const std::string to = projects_ + "/" + (forked ? forkPath(file.to, file.conversation, clash->fork) : file.to);
  struct stat st {};
  const bool there = ::lstat(to.c_str(), &st) == 0;
  // A conversation's file where nothing is lands as any file; a fork's files land at its names.
  const std::string_view kind = clash && (there || forked) ? clashStep(clash->kind) : "file";
  const std::string fork = forked ? clash->fork : "";
  if (kind == "same") {
    report_.steps.push_back({"same", from, to});
    if (!req_.dryRun) landed_.push_back({file.from, *before, to});
    return {};
  }
  if (req_.dryRun) {
    const bool beside = there && kind != "replaced";
    const std::string dest = !beside ? to : style_.join(style_.parent(to), besideFree(style_.base(to), [&](const std::string& n) {
      return fileExists(style_.join(style_.parent(to), n));
    }));
    report_.steps.push_back({std::string(beside && kind == "file" ? "beside" : kind), from, dest, fork});
    return {};
  }
  std::vector<std::string> created;
  auto place = dirs_.place(to, &created);
  for (const std::string& dir : created) {
    if (Status s = journal_.record("dir", Json{{"path", dir}}); !s) return s;
  }
  if (!place) return unexpected(place.error());
  entryFate fate{forked ? fateKind::fork : fateKind::add, place->path(), ""};
  std::optional<fileIdentity> replaces;
  Json fields = Json::object();
  if (kind == "replaced") {
    auto backedUp = backUpReplaced(file, *clash, *place, replaces);
    if (!backedUp) return unexpected(backedUp.error());
    if (*backedUp) {
      fate.kind = fateKind::replace;
      fields = std::move(**backedUp);
    }
  }
  if (fate.kind != fateKind::replace && statAt(place->dir, place->name)) {
    place->name = besideFree(place->name, [&](const std::string& n) { return statAt(place->dir, n).has_value(); });
    fate = {fateKind::keepBeside, place->path(), ""};
  }
  const textChange* change = !forked || !file.rewritten ? nullptr : file.own ? &clash->transcript : &clash->others;
  auto written = rewrittenTemp(journal_, *place, from, file.rewritten ? transcriptRewriter(file) : plain_, false,
                               before->mode & 0777, change);
  if (!written) return unexpected(written.error());
  const std::size_t entry = staged_.size();
  // A transcript there that changed since it was related is not replaced: the copy goes beside.
  staged_.push_back({file.from, *before, kind == "replaced" && fate.kind != fateKind::replace ? "file" : kind, fork});
  written->mode = before->mode & 07777;
  return ex.stage(intent{*place, *written, fate, replaces, before->mtime, entry}, std::move(fields));
}

Result<std::optional<Json>> moveRun::backUpReplaced(const movedFile& file, const movedClash& clash,
                                                    const anchoredPlace& place,
                                                    std::optional<fileIdentity>& replaces) {
  if (Status s = journal_.open(); !s) return unexpected(s.error());
  const std::string backup = style_.join({journal_.backupDir(), "replaced", file.to});
  auto copied = backUpFile(place.path(), backup);
  if (!copied && !copied.error().is(ErrorKind::exists)) return unexpected(copied.error());
  if (!copied || (file.own && clash.there != *copied)) {
    // Claude Code wrote to it since: what it holds now was never related.
    if (copied) fileOps().unlinkAt(AT_FDCWD, backup.c_str(), 0);
    return std::optional<Json>();
  }
  replaces = *copied;
  // movedFrom: a conversation whose replaced transcript went on since stays whole at an undo,
  // as one that changed otherwise (a copy with appended lines is not the moved one's to take
  // back).
  return std::optional<Json>(Json{{"backup", backup},
                                  {"mtime", copied->mtime},
                                  {"mode", copied->mode},
                                  {"movedFrom", projects_ + "/" + file.from}});
}

const lineRewriter& moveRun::transcriptRewriter(const movedFile& file) {
  std::pair folders{file.from.substr(0, file.from.find('/')), file.to.substr(0, file.to.find('/'))};
  auto it = folderRewriters_.find(folders);
  if (it == folderRewriters_.end()) {
    const auto& [from, to] = folders;
    // Claude Code writes the folder in full and as "~/.claude/projects/<name>".
    lineRewriter rw = rewriter_.with({{projects_ + "/" + from, projects_ + "/" + to}, {"/" + from, "/" + to}});
    it = folderRewriters_.emplace(std::move(folders), rw.longestFirst()).first;
  }
  return it->second;
}

// The old file, once its copy landed at to, moved into the backup folder (journaled first),
// unless it changed since it was read: then it stays, and so does the copy.
Status moveRun::takeOld(const std::string& rel, const fileIdentity& before, const std::string& to) {
  const std::string from = projects_ + "/" + rel;
  if (identityOf(rel) != before) {
    report_.steps.push_back({"changed", from, ""});
    return {};
  }
  auto sum = sumOfFile(from);
  if (!sum) return unexpected(sum.error());
  const std::string backup = style_.join({journal_.backupDir(), "moved", rel});
  Json line{{"path", from},    {"backup", backup},      {"size", sum->size},
            {"crc", sum->crc}, {"mtime", before.mtime}, {"mode", before.mode & 07777}};
  if (!to.empty()) line["to"] = to;
  if (Status s = journal_.record("moved", std::move(line)); !s) return s;
  if (Status s = journal_.sync(); !s) return s;
  if (Status s = makeDirs(style_.parent(backup)); !s) return s;
  if (renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, backup.c_str()) == 0) return {};
  if (errno != EXDEV) return unexpected(Error::fromErrno("rename", from, errno));
  if (Status s = copyToBackup(from, backup); !s) return s;
  if (fileOps().unlinkAt(AT_FDCWD, from.c_str(), 0) != 0) return unexpected(Error::fromErrno("remove", from, errno));
  return {};
}

// The folders the files left, removed where they are empty now, innermost first.
void moveRun::removeEmptied(const claudeMovePlan& plan) const {
  std::vector<std::string> dirs;
  for (const std::string& folder : plan.folders) {
    walkTree(projects_ + "/" + folder, [&](const WalkEntry& e) {
      if (S_ISDIR(e.mode)) dirs.push_back(e.path);
      return WalkStep::next;
    });
  }
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : dirs) ::rmdir(dir.c_str());
}

std::optional<fileIdentity> moveRun::identityOf(const std::string& rel) const {
  return identityAt(AT_FDCWD, projects_ + "/" + rel);
}

}  // namespace

Json toJson(const moveReport& r) {
  Json steps = Json::array(), journals = Json::array();
  for (const moveStep& s : r.steps) steps.push_back({{"kind", s.kind}, {"from", s.from}, {"to", s.to}, {"id", s.id}});
  for (const moveJournal& j : r.journals) journals.push_back({{"app", j.app}, {"dir", j.dir}});
  return Json{{"dryRun", r.dryRun}, {"journals", journals}, {"conversations", r.conversations}, {"steps", steps}};
}

Result<moveReport> Move(const moveRequest& request, const Host& host) {
  const PathStyle style = host.style();
  moveRequest req = request;
  if (Status s = checkRequest(req, style); !s) return unexpected(s.error());
  req.from = style.clean(req.from);
  req.to = style.clean(req.to);
  auto rename = decideFolder(req);
  if (!rename) return unexpected(rename.error());
  // Without an app named, each app whose store is there.
  const bool claude = req.app == kClaude || (req.app.empty() && dirExists(req.paths.ClaudeDir));
  const bool codex = req.app == kCodex || (req.app.empty() && dirExists(req.paths.CodexDir));
  if (!claude && !codex)
    return unexpected(Error(sayf("这台电脑上既没有 Claude Code 也没有 Codex 的对话记录（{}、{}）",
                                 req.paths.ClaudeDir, req.paths.CodexDir),
                            ErrorKind::not_found));
  std::vector<changeLock> held;
  if (!req.dryRun) {
    for (const std::string_view app : {kClaude, kCodex}) {
      if (!(app == kClaude ? claude : codex)) continue;
      auto lock = lockForChange(req.paths.root(app), "", kChangeLockWait, req.cancel);
      if (!lock) return unexpected(lock.error());
      held.push_back(std::move(*lock));
    }
    if (codex) {
      if (Status s = codexStopped(req.paths.CodexDir, host); !s) return unexpected(s.error());
    }
  }
  // Measured before the folder moves.
  const std::vector<folderMove> moves = folderMovesOf(style, req.from, req.to);
  moveReport report;
  report.dryRun = req.dryRun;
  if (!*rename) report.steps.push_back({"historyOnly", req.from, req.to});
  if (claude) {
    moveRun run(req, moves, *rename, host, report);
    if (Status s = run.run(); !s) return unexpected(s.error());
  }
  if (codex) {
    if (Status s = moveCodexHistory(req, moves, *rename && !claude, host, report); !s) return unexpected(s.error());
  }
  return report;
}

}  // namespace core
