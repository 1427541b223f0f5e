// Moving a project folder on this computer without losing its conversations: the folder itself
// (when it is still at its old place) and the history that names it, so that each app finds and
// goes on with every conversation from the new place.
//
// For Claude Code: the project folders of the old folder and of every folder inside it become
// the ones Claude Code names after the new paths (merged into any that exist; a conversation
// of the same id there is related to the moved one by lines, move_clash.h: kept when it holds
// every moved line, replaced when the moved copy holds all of its, else the moved copy becomes
// a fork of its own), the transcripts and sub-agent transcripts rewritten by the
// import's rewriter (every spelling of the paths), the "projects" of .claude.json re-keyed and
// the "project" of history.jsonl moved.
//
// For Codex (move_codex.h): every rollout that ran in the folder or inside it rewritten in
// place, the threads' working folders and the project roots of the state database, the
// global state's folders and the trust tables of config.toml.
//
// Each app's half is journaled like an import in its own store (import_journal.h, kind "move",
// pack the old folder, target the new one) and holds that store's lock, so that `imports`
// lists it and Undo takes it back: a file put in the new project folder is a "create" line, a
// file taken from the old one a "moved" line {"path","backup","size","crc","mtime","mode","to"}
// (its copy at backup, moved there; to: where its copy landed, which older journals and a
// fork's files lack), a transcript there that a moved copy replaced a "replace" line with
// "movedFrom" (the moved copy's old path), a rollout rewritten a "replace" line, .claude.json, history.jsonl, config.toml and the global
// state "saved" lines, the database's paths a "codexPaths" line, the folder itself a "renamed"
// line {"from","to"} in the journal of the first app that moves.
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
  std::string app;  // "claude" or "codex"; empty: both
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
  // "same" (a conversation's file not written: the new place's copy holds every moved line;
  // to: that copy), "replaced" (the new place's copy replaced by the moved one, which holds
  // all of its lines), "forked" (a file of a conversation whose two copies each went on: to
  // its place in the fork, id the fork's conversation id),
  // "changed" (a file that changed while it was moved: the old one stays), "config"
  // (.claude.json re-keyed), "history" (history.jsonl rewritten); for Codex "rollout" (a
  // rollout rewritten where it is), "kept" (a rollout that changed while it was rewritten:
  // it stays as it is), "thread" (a thread's working folder in the database; id
  // the thread), "root" (a project's root in the database; id the project), "state" (the
  // global state's folders), "trust" (config.toml's trust tables re-keyed)
  std::string kind;
  std::string from, to;
  std::string id;
};

// The journal one app's half of a move wrote: its backup folder.
struct moveJournal {
  std::string app;
  std::string dir;
};

struct moveReport {
  bool dryRun = false;
  std::vector<moveJournal> journals;  // none for a dry run
  std::size_t conversations = 0;      // Claude conversations and Codex threads
  std::vector<moveStep> steps;
};

// Keys "dryRun", "journals" (objects {"app","dir"}), "conversations", "steps" (objects
// {"kind","from","to","id"}).
Json toJson(const moveReport& report);

// Moves the folder and its history. The folder: the old one there and the new one not, it is
// renamed (refused with kind invalid across file systems, not_found when the new place's
// parent folder is missing); only the new one there, the history alone moves; both there,
// refused (kind exists) unless historyOnly; neither, refused (not_found). Without an app
// named, each app whose store is there moves; neither store there, refused (not_found).
// Refused with kind invalid for an app other than the two, for paths that are not absolute,
// the same folder, or a new place inside the old one; busy when another import or undo holds
// a store; while Codex works on its store with kind codex_running (codexStopped), while
// Claude Code works in either folder or on a moved transcript with kind busy
// (move_running.h); each app is checked only when it moves, and a dry run checks none.
// A dry run writes nothing and lists every decision. Otherwise the first error of a step that
// writes; what was done before stays journaled, for Undo.
Result<moveReport> Move(const moveRequest& request, const Host& host);

}  // namespace core
