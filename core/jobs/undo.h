// Undoing an import from its journal (import_journal.h): the files it created go, the
// transcripts it replaced come back from the backup, the desktop records it wrote go, the
// session index and the map file return to what they were, the Codex state loses what the
// registration added, and the folders it made go when empty. The imports an import finished
// after they were cut off (their journals say "resumed" by it) are undone with it, as one.
//
// Nothing the user or another import relies on is destroyed:
//  - a file is taken away, or given its old copy back, only while it holds what the import
//    wrote (size and CRC-32): it is first moved aside in its folder (the move journaled before
//    it is made), checked there, and put back when it is not the import's, so that a write
//    landing meanwhile is never lost; an old copy comes back with a rename that never
//    replaces, beside a file that took the name meanwhile (undo_executor.h);
//  - a file another import that is not undone names in its journal (of either app) stays;
//  - a conversation whose transcript changed since keeps every file of it (sub-agent
//    transcripts, file snapshots, generated images);
//  - only paths inside the app's store, the Claude desktop records' folders and the import's
//    target are touched, whatever the journal says, and the target only when an import
//    recorded it (import_targets.h) and it is not a broad folder.
// Before it moves a file aside, an undo appends {"op":"undoAside","path","aside"} to the
// journal, synced: a run cut off after the move finishes that file the same way when run again.
// Which journals one undo covers is in undo_chain.h, what must stay in undo_holds.h, where it
// may change files in undo_places.h, and the reversal of each journal line in undo_lines.h.
// An undo cut off may be run again: each step checks what is there now, so a second run
// finishes the work and never takes back what the first one restored. A finished undo appends
// {"op":"undone","at","removed","restored","kept"} to every journal it undid.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/jobs/import_journal.h"
#include "core/stores/config.h"

namespace core {

// One import as the journals in the store's backup folder record it.
struct importEntry {
  std::string id;   // the backup folder's name, which names the import
  std::string dir;  // the backup folder
  journalHeader header;
  // "done", "unfinished" (cut off), "resumed" (finished by a later import) or "undone".
  std::string state;
  Json result;         // the Result record of its "done" line; null when none
  std::string undone;  // when it was undone (RFC 3339); empty when it was not
};

// The imports recorded for app, newest first. Unreadable journals are left out.
std::vector<importEntry> ListImports(const std::string& app, const Paths& paths, const Host& host);

// Keys "id", "kind" ("import" or "move"), "backupDir", "pack", "target", "started", "state",
// "undone", "result".
Json importEntryJson(const importEntry& entry);

struct undoRequest {
  std::string app;  // "claude" or "codex"
  Paths paths;
  std::string import;  // an importEntry's id; empty: the newest not undone yet
  // With import empty and these set: the newest not undone import of this pack into this
  // target (as the import was asked).
  std::string pack, target;
  bool dryRun = false;
  const CancelToken* cancel = nullptr;
  // Called after each change on disk, with the path changed (for a file moved aside to be
  // checked, the name it has there); may be empty.
  std::function<void(std::string_view path)> step;
};

struct undoKept {
  std::string path;
  std::string why;
};

// What an undo did, or with dryRun would do.
struct undoReport {
  std::string import;  // the backup folder
  // The names of the backup folders of every import undone, newest first: the one asked for and
  // those it finished after they were cut off.
  std::vector<std::string> imports;
  std::string kind;  // what it undid: "import" or "move"
  std::string pack;
  std::string target;
  bool dryRun = false;
  std::vector<std::string> removed;   // files removed
  std::vector<std::string> restored;  // files put back as they were before the import
  std::vector<std::string> folders;   // empty folders removed
  // Conversation files (transcripts, sub-agent transcripts, rollouts) a move's undo brought back
  // to their old place with the lines they gained after the move.
  std::vector<std::string> grown;
  // Left as they are now, and why: changed since ("...在导入后改过，留着"), of a conversation
  // that stays, or needed by another import ("导入 <id> 还要用它", and when that import is the
  // newer one, which to undo first); <id> names that import's backup folder.
  std::vector<undoKept> kept;
  // Left untouched because the journal cannot be trusted with them or says too little: paths
  // outside the folders an undo may change, a target no import recorded or too broad, the
  // lines of older journals without sums.
  std::vector<std::string> unchecked;
};

// Keys "import", "imports", "kind", "pack", "target", "dryRun", "removed", "restored", "folders",
// "kept" (objects {"path","why"}), "unchecked", "grown"; lists without elements as [].
Json toJson(const undoReport& report);

// Undoes the import, with the imports it finished. Fails with "没有可以撤销的导入" (kind
// not_found) when there is none, with "找不到这次导入：<id>" (not_found) for an unknown id, with
// the running-Codex error (kind codex_running) for Codex while it runs, and with the first
// error of a step that writes (steps before it stay done; a re-run finishes the work). A dry
// run writes nothing, to the journal neither.
Result<undoReport> Undo(const undoRequest& request, const Host& host);

}  // namespace core
