// The Codex half of moving a project folder. Codex finds a thread by the working folder its
// rollout records (session_meta, turn_context, the environment context it shows the model)
// and its state database keeps (threads.cwd); the sidebar groups threads by the project roots
// of the database and of the desktop program's global state; config.toml says which folders
// are trusted. A move changes all of them, for every thread that ran in the folder or inside
// it, and nothing of the others (a sibling whose name begins alike included).
#pragma once

#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/jobs/move.h"
#include "core/jobs/move_records.h"

namespace core {

// Moves Codex's history of the folder, journaled in the Codex home (move.h), under the lock
// the caller holds: the folder itself first when renameFolder; each rollout whose first
// working folder moves, rewritten where it is by the import's rewriter (its old copy in the
// backup folder; one that changes meanwhile stays as it is, step "kept"); in one write
// transaction of the live state database, after the database was copied into the backup
// folder, every thread's working folder and every project root that moves; the global state's
// folders; config.toml's trust tables. Appends its steps, its threads and its journal to
// report; a dry run only its steps and threads. The first error of a step that writes.
Status moveCodexHistory(const moveRequest& req, const std::vector<folderMove>& moves, bool renameFolder,
                        const Host& host, moveReport& report);

struct codexPathsUndone {
  bool restored = false;          // some row got its old folder back
  std::vector<std::string> kept;  // rows that changed since the move, one text each
};

// Takes back what a move's "codexPaths" line changed in codexDir's state database, in one
// write transaction: the path column of each row that still holds the new folder gets the old
// one again, whatever Codex changed in the row's other columns since (its title, its time),
// which stay untouched; a row whose folder changed since stays (told in kept), a row gone is
// no matter. A dry run only finds out. A
// missing database: nothing to take back. SQLite's error.
Result<codexPathsUndone> undoCodexPaths(const std::string& codexDir, const Json& line, bool dryRun);

}  // namespace core
