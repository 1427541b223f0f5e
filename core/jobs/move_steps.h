// The journaled steps both halves of a move (Claude Code's and Codex's) take: the folder
// renamed, a file of a store rewritten whole, a file copied through the rewriter to a temporary
// file beside its place. Each writes its journal line, synced, before the change it names.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/anchored_dir.h"
#include "core/base/errors.h"
#include "core/jobs/executor.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/move.h"
#include "core/jobs/move_records.h"
#include "core/stores/id_change.h"
#include "core/stores/rewrite.h"

namespace core {

// The move as the user named it and, when links make them differ, the same move of the
// physical paths (measured before the folder moves).
std::vector<folderMove> folderMovesOf(PathStyle style, const std::string& from, const std::string& to);

// The rewriter that carries every spelling of each move's old path to its new one.
lineRewriter moveRewriter(const std::vector<folderMove>& moves);

// The header of the journal of app's half of the move: kind "move", pack the old folder,
// target the new one, started now.
journalHeader moveHeader(std::string_view app, const moveRequest& req, const Host& host);

// The folder renamed from req.from to req.to (step "folder"), never replacing what appeared at
// the new place meanwhile: a "renamed" line first, the journal discarded again when the rename
// fails. Refused with kind invalid across file systems. A dry run only tells.
Status renameFolder(importJournal& journal, const moveRequest& req, moveReport& report);

// The journal's "done" line with result, synced, and the journal in report; nothing for a dry
// run or a journal never opened (nothing changed).
Status finishJournal(importJournal& journal, const Json& result, moveReport& report);

// The file at path rewritten whole to now: its old copy in the backup folder and a "saved"
// line first, then an atomic write.
Status saveJournaled(importJournal& journal, const std::string& path, const std::string& now);

// A whole file that names folders saved as now when the move changes it (now given): its step
// told, then, unless a dry run, saveJournaled.
Status saveMovedFile(importJournal& journal, moveReport& report, bool dryRun, const std::string& path,
                     const std::optional<std::string>& now, std::string_view kind);

// The file src copied through rewriter (a Zstandard stream when zst) into a new temporary file
// beside place, with mode, synced; its "temp" line first; made a fork's copy by change when
// given (written plain then). Its name, size and sum, or the first error (no temporary file
// left then).
Result<extracted> rewrittenTemp(importJournal& journal, const anchoredPlace& place, const std::string& src,
                                const lineRewriter& rewriter, bool zst, mode_t mode,
                                const textChange* change = nullptr);

}  // namespace core
