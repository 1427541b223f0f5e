// App's calls that move a project folder on this computer with the history of both apps:
// the projects to choose from, the new place, a dry run to confirm, and the move and its undo
// (these two under the job guard).
#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "cmd/ferrylog/app.h"
#include "core/base/broad.h"
#include "core/base/files.h"
#include "core/base/words.h"
#include "core/jobs/move.h"
#include "core/jobs/undo.h"

namespace ferrylog {

namespace {

constexpr std::string_view kApps[] = {core::kClaude, core::kCodex};

void append(std::vector<std::string>& to, std::vector<std::string>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// One report for the halves of a move's undo.
void addReport(core::undoReport& to, core::undoReport&& from) {
  append(to.removed, std::move(from.removed));
  append(to.restored, std::move(from.restored));
  append(to.folders, std::move(from.folders));
  append(to.unchecked, std::move(from.unchecked));
  append(to.grown, std::move(from.grown));
  append(to.imports, std::move(from.imports));
  to.kept.insert(to.kept.end(), from.kept.begin(), from.kept.end());
  to.kind = from.kind;
}

}  // namespace

std::vector<MoveProject> App::MoveProjects() {
  std::map<std::string, MoveProject> byFolder;
  for (const std::string_view app : kApps) {
    auto list = core::ListConversations(app, paths, host_, &canceled_);
    if (!list) continue;
    for (const core::Conversation& c : *list) {
      // The home folder and the like hold far more than one project's files.
      if (c.Folder.empty() || core::broadFolder(host_, c.Folder)) continue;
      MoveProject& p = byFolder[c.Folder];
      p.Folder = c.Folder;
      ++(app == core::kCodex ? p.Codex : p.Claude);
      p.Updated = std::max(p.Updated, c.Updated);
    }
  }
  std::vector<MoveProject> out;
  for (auto& [folder, p] : byFolder) {
    p.Exists = core::dirExists(folder);
    out.push_back(std::move(p));
  }
  // A folder the user moved already is the usual reason to come here.
  std::sort(out.begin(), out.end(), [](const MoveProject& a, const MoveProject& b) {
    return std::tuple(a.Exists, -a.Updated, a.Folder) < std::tuple(b.Exists, -b.Updated, b.Folder);
  });
  return out;
}

std::string App::PickMoveTarget(const std::string& from) {
  const core::PathStyle style = host_.style();
  const std::string name = style.base(from);
  const bool there = core::dirExists(from);
  const std::string title =
      there ? core::sayf("把「{}」移到哪个文件夹里？", name) : core::sayf("「{}」现在在哪里？请选它现在的文件夹", name);
  const core::Result<std::string> chosen = showDialog(DialogKind::chooseFolder, moveFolderDialog(dialogStart(from), title));
  if (!chosen || chosen->empty()) return {};
  return there ? style.join(*chosen, name) : *chosen;
}

MovePreview App::PreviewMove(const std::string& from, const std::string& to, bool historyOnly) {
  core::moveRequest request;
  request.paths = paths;
  request.from = from;
  request.to = to;
  request.historyOnly = historyOnly;
  request.dryRun = true;
  request.cancel = &canceled_;
  std::vector<std::string_view> apps;
  for (const std::string_view app : kApps) {
    if (core::dirExists(paths.root(app))) apps.push_back(app);
  }
  // Neither store there: the move's own refusal says so.
  if (apps.empty()) apps.emplace_back();
  MovePreview preview;
  for (const std::string_view app : apps) {
    request.app = std::string(app);
    auto report = core::Move(request, host_);
    if (!report) return {.Error = errorWords(report.error(), Task::moveFolder), .Code = moveCode(report.error())};
    (app == core::kCodex ? preview.Codex : preview.Claude) = static_cast<std::int64_t>(report->conversations);
    preview.Folder = std::none_of(report->steps.begin(), report->steps.end(),
                                  [](const core::moveStep& s) { return s.kind == "historyOnly"; });
  }
  return preview;
}

MoveOutcome App::MoveFolder(const std::string& from, const std::string& to, bool historyOnly) {
  const JobGuard guard = takeJob();
  if (!guard) return busyAs<MoveOutcome>();
  // The move changes the Codex store whenever there is one: a Codex that runs is named before
  // the job starts, as the import does.
  if (core::dirExists(paths.CodexDir)) {
    if (std::string running = codexInTheWay(core::kCodex); !running.empty())
      return {.Error = std::move(running), .Code = std::string(kCodeCodexRunning)};
  }
  if (ctx) ctx->emit("started", core::Json::array({"move"}));
  core::moveRequest request;
  request.paths = paths;
  request.from = from;
  request.to = to;
  request.historyOnly = historyOnly;
  request.cancel = guard.cancel();
  auto report = core::Move(request, host_);
  if (!report) return {.Error = errorWords(report.error(), Task::moveFolder), .Code = moveCode(report.error())};
  return {.Report = std::move(*report)};
}

UndoOutcome App::UndoMove(const std::string& claudeJournal, const std::string& codexJournal) {
  const JobGuard guard = takeJob();
  if (!guard) return busyAs<UndoOutcome>();
  if (!codexJournal.empty()) {
    if (std::string running = codexInTheWay(core::kCodex); !running.empty())
      return {.Error = std::move(running), .Code = std::string(kCodeCodexRunning)};
  }
  if (ctx) ctx->emit("started", core::Json::array({"undo"}));
  core::undoReport undone;
  bool any = false;
  // The reverse of the move's order: the folder comes back with the first half that moved.
  for (const auto& [app, journal] : {std::pair{core::kCodex, codexJournal}, std::pair{core::kClaude, claudeJournal}}) {
    if (journal.empty()) continue;
    core::undoRequest request;
    request.app = std::string(app);
    request.paths = paths;
    request.import = host_.style().base(journal);
    request.cancel = guard.cancel();
    auto report = core::Undo(request, host_);
    if (!report) return {.Error = errorWords(report.error(), Task::undoImport), .Code = moveCode(report.error())};
    addReport(undone, std::move(*report));
    any = true;
  }
  if (!any) return {.Error = std::string(core::say("这次移动没有留下可以撤销的记录"))};
  return {.Report = std::move(undone)};
}

}  // namespace ferrylog
