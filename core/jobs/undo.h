// Undoing an import from its journal (import_journal.h): the files it created go, the
// transcripts it replaced come back from the backup, the desktop records it wrote go, the
// session index and the map file return to what they were, the Codex state loses what the
// registration added, and the folders it made go when empty.
//
// Nothing the user changed since is destroyed: every file is compared (size and CRC-32) with
// what the import wrote before it is removed or replaced, and what differs stays and is told.
// Only paths inside the app's store, the import's target and the Claude desktop records'
// folders are touched, whatever the journal says. An undo cut off may be run again: each step
// checks what is there now, so a second run finishes the work and never takes back what the
// first one restored. A finished undo appends {"op":"undone","at","removed","restored","kept"}
// to the journal.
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

struct undoRequest {
  std::string app;  // "claude" or "codex"
  Paths paths;
  std::string import;  // an importEntry's id; empty: the newest not undone yet
  // With import empty and these set: the newest not undone import of this pack into this
  // target (as the import was asked).
  std::string pack, target;
  bool dryRun = false;
  const CancelToken* cancel = nullptr;
  // Called after each change on disk, with the path changed; may be empty.
  std::function<void(std::string_view path)> step;
};

struct undoKept {
  std::string path;
  std::string why;
};

// What an undo did, or with dryRun would do.
struct undoReport {
  std::string import;  // the backup folder
  std::string pack;
  std::string target;
  bool dryRun = false;
  std::vector<std::string> removed;   // files removed
  std::vector<std::string> restored;  // files put back as they were before the import
  std::vector<std::string> folders;   // empty folders removed
  std::vector<undoKept> kept;         // left as they are now, and why
  // What the journal does not say enough about to be undone safely (older journals).
  std::vector<std::string> unchecked;
};

// Keys "import", "pack", "target", "dryRun", "removed", "restored", "folders", "kept" (objects
// {"path","why"}), "unchecked"; lists without elements as [].
Json toJson(const undoReport& report);

// Undoes the import. Fails with "没有可以撤销的导入" (kind not_found) when there is none, with
// "找不到这次导入：<id>" (not_found) for an unknown id, with the running-Codex error (kind
// codex_running) for Codex while it runs, and with the first error of a step that writes
// (steps before it stay done; a re-run finishes the work). A dry run writes nothing.
Result<undoReport> Undo(const undoRequest& request, const Host& host);

}  // namespace core
