// Moving a project folder on this computer without losing its conversations: the folder itself
// (when it is still at its old place) and the history that names it, so that the app finds and
// goes on with every conversation from the new place.
//
// For Claude Code: the project folders of the old folder and of every folder inside it become
// the ones Claude Code names after the new paths (merged into any that exist, never replacing a
// transcript: a conversation of the same id there keeps its file and the moved one goes beside
// it under a name of its own), the transcripts and sub-agent transcripts rewritten by the
// import's rewriter (every spelling of the paths), the "projects" of .claude.json re-keyed and
// the "project" of history.jsonl moved.
//
// A move is journaled like an import (import_journal.h, kind "move", pack the old folder,
// target the new one) and holds the store's lock, so that `imports` lists it and Undo takes it
// back: a file put in the new project folder is a "create" line, a file taken from the old one
// a "moved" line {"path","backup","size","crc","mtime","mode"} (its copy at backup, moved
// there), .claude.json and history.jsonl "saved" lines, the folder itself a "renamed" line
// {"from","to"}.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/stores/config.h"

namespace core {

struct moveRequest {
  std::string app;  // "claude"; "codex" is refused for now
  Paths paths;
  std::string from, to;  // absolute paths: the folder's old and new place
  // Move the history only, even when both folders exist (the user moved the folder's content
  // already and the old folder is back, or two folders are joined).
  bool historyOnly = false;
  bool dryRun = false;
  const CancelToken* cancel = nullptr;
};

// One decision of a move.
struct moveStep {
  // "folder" (the folder renamed), "historyOnly" (the folder left as it is), "file" (a file of
  // the store moved), "beside" (moved beside a file of the same name: its own name, to),
  // "changed" (a file that changed while it was moved: the old one stays), "config"
  // (.claude.json re-keyed), "history" (history.jsonl rewritten)
  std::string kind;
  std::string from, to;
};

struct moveReport {
  bool dryRun = false;
  std::string journal;  // the backup folder holding the journal; empty for a dry run
  std::size_t conversations = 0;
  std::vector<moveStep> steps;
};

// Keys "dryRun", "journal", "conversations", "steps" (objects {"kind","from","to"}).
Json toJson(const moveReport& report);

// Moves the folder and its history. The folder: the old one there and the new one not, it is
// renamed (refused with kind invalid across file systems, not_found when the new place's
// parent folder is missing); only the new one there, the history
// alone moves; both there, refused (kind exists) unless historyOnly; neither, refused
// (not_found). Refused with kind invalid for Codex, for paths that are not absolute, the same
// folder, or a new place inside the old one; busy when another import or undo holds the store.
// A dry run writes nothing and lists every decision. Otherwise the first error of a step that
// writes; what was done before stays journaled, for Undo.
Result<moveReport> Move(const moveRequest& request, const Host& host);

}  // namespace core
