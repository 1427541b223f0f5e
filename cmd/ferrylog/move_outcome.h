// What the page gets back from the calls that move a project folder with its history:
// the projects it can move, what a move would do, and what one did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/jobs/move.h"

namespace ferrylog {

// Both folders exist and the move was not asked to leave the folder where it is.
inline constexpr std::string_view kCodeExists = "exists";

// One project folder the conversations of either app name.
struct MoveProject {
  std::string Folder;
  bool Exists = false;  // the folder is still there
  std::int64_t Claude = 0, Codex = 0;  // the conversations of each app in it
  std::int64_t Updated = 0;            // the newest of them, milliseconds since the Unix epoch
};

// Keys "folder", "exists", "claude", "codex", "updated".
core::Json toJson(const MoveProject& p);
core::Json toJson(const std::vector<MoveProject>& list);  // always an array

// A move as a dry run saw it.
struct MovePreview {
  std::string Error;  // why the move is refused, for the user; empty when it can run
  std::string Code;   // kCodeExists or empty
  std::int64_t Claude = 0, Codex = 0;  // conversations that would move, per app
  bool Folder = false;                 // the folder itself would be renamed
};

// Every key always present: "error", "code", "claude", "codex", "folder".
core::Json toJson(const MovePreview& p);

// What a move did.
struct MoveOutcome {
  std::optional<core::moveReport> Report;  // only when the move ran
  std::string Error;                       // for the user; empty on success
  std::string Code;                        // kCodeBusy, kCodeCodexRunning, kCodeExists or empty
};

// Every key always present: "report" (core::toJson of the report, or null), "error", "code".
core::Json toJson(const MoveOutcome& o);

// The code the page reacts to for a refused move or undo: busy (another job holds a store, or
// Claude Code works in the folder), codex-running, exists; empty for any other error.
std::string moveCode(const core::Error& error);

}  // namespace ferrylog
