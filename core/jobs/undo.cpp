/*
 * Undo refuses a write while Codex runs, chooses the journal, takes the change lock on store and
 * target, and then chooses again under it. It builds the chain of imports the chosen one finished
 * and reads each chain journal whole. It gathers the other journals of both apps that are not
 * undone and passes it all to undoJournals. ListImports and the two Json helpers render journals
 * as the import list and the report.
 */
#include "core/jobs/undo.h"

#include <optional>
#include <utility>

#include "core/base/change_lock.h"
#include "core/base/files.h"
#include "core/codex/running_codex.h"
#include "core/jobs/undo_chain.h"
#include "core/jobs/undo_lines.h"

namespace core {

Json toJson(const undoReport& r) {
  Json kept = Json::array();
  for (const undoKept& k : r.kept) kept.push_back({{"path", k.path}, {"why", k.why}});
  // An empty vector becomes an explicit array, so the key reads [] as promised.
  const auto list = [](const std::vector<std::string>& v) { return v.empty() ? Json::array() : Json(v); };
  return Json{{"import", r.import},
              {"imports", list(r.imports)},
              {"kind", r.kind},
              {"pack", r.pack},
              {"target", r.target},
              {"dryRun", r.dryRun},
              {"removed", list(r.removed)},
              {"restored", list(r.restored)},
              {"folders", list(r.folders)},
              {"kept", std::move(kept)},
              {"unchecked", list(r.unchecked)},
              {"grown", list(r.grown)}};
}

Json importEntryJson(const importEntry& e) {
  // A header without a kind is shown as "import".
  return Json{{"id", e.id},
              {"kind", e.header.kind.empty() ? "import" : e.header.kind},
              {"backupDir", e.dir},
              {"pack", e.header.pack},
              {"target", e.header.target},
              {"started", e.header.started},
              {"state", e.state},
              {"undone", e.undone},
              {"result", e.result}};
}

std::vector<importEntry> ListImports(const std::string& app, const Paths& paths, const Host& host) {
  std::vector<importEntry> out;
  for (journalView& view : listJournals(host.style(), paths.root(app))) {
    // Only journals whose header names this app are listed; entryOf derives each one's state.
    if (view.header.app == app) out.push_back(entryOf(std::move(view), host.style()));
  }
  return out;
}

Result<undoReport> Undo(const undoRequest& req, const Host& host) {
  if (req.app == kCodex && !req.dryRun) {
    // Only a check that yields a non-empty list blocks; a failed check lets the undo go on.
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
    // The target is locked only when it exists as a folder; otherwise an empty path is passed.
    auto lock =
        lockForChange(req.paths.root(req.app), dirExists(target) ? target : "", kChangeLockWait, req.cancel);
    if (!lock) return unexpected(lock.error());
    held.emplace(std::move(*lock));
    // Another run may have undone or changed an import while this one waited, so the choice is
    // read fresh and the old iterator is dropped.
    choice = chooseImport(req, style);
    if (!choice) return unexpected(choice.error());
  }
  std::vector<journalView>& journals = choice->journals;
  // std::exchange leaves an empty view in journals, so the erase_if below drops the chosen import
  // along with those chainOf took.
  std::vector<journalView> chain = chainOf(std::exchange(*choice->chosen, journalView{}), journals, style);
  // The imports undone are the ones read whole.
  for (journalView& view : chain) {
    // Any journal that cannot be read whole fails the undo before anything is written.
    auto whole = readJournal(view.dir);
    if (!whole) return unexpected(whole.error());
    view = std::move(*whole);
  }
  // Every other import of either app that is not undone: what it names stays.
  const std::string& otherRoot = req.app == kClaude ? req.paths.CodexDir : req.paths.ClaudeDir;
  // When both apps share one root, its journals are already in the list and are not read twice.
  if (style.clean(otherRoot) != style.clean(req.paths.root(req.app))) {
    for (journalView& view : listJournals(style, otherRoot)) journals.push_back(std::move(view));
  }
  // Drops the emptied slots and imports already undone; what remains holds files that must stay.
  std::erase_if(journals, [](const journalView& view) { return view.dir.empty() || !view.undone.empty(); });
  newestFirst(journals, style);
  return undoJournals(req, host, std::move(chain), journals);
}

}  // namespace core
