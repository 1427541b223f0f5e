// What the page gets back from the job calls (Export, ImportTo), and the rules the bound
// calls share for the texts the page passes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/ferrylog/error_words.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/jobs/job_result.h"
#include "core/jobs/undo.h"
#include "core/pack/manifest.h"

namespace ferrylog {

// Codes the page reacts to.
inline constexpr std::string_view kCodeBusy = "busy";
inline constexpr std::string_view kCodeCodexRunning = "codex-running";
inline constexpr std::string_view kCodeWrongApp = "wrong-app";
inline constexpr std::string_view kCodeCanceled = "canceled";

struct Outcome {
  bool Canceled = false;                  // the user closed the save dialog
  std::optional<core::JobResult> Result;  // only when the job succeeded
  std::string Error;                      // for the user; empty on success and on cancel
  std::string Code;                       // kCode* or empty
  std::string Path;                       // with codex-running: the pack that was to be imported
};

// Every key always present; "result" null unless the job succeeded.
core::Json toJson(const Outcome& o);

// What the page gets back from UndoImport.
struct UndoOutcome {
  std::optional<core::undoReport> Report;  // only when the undo ran
  std::string Error;                       // for the user; empty on success
  std::string Code;                        // kCodeBusy, kCodeCodexRunning or empty
};

// Every key always present: "report" (core::toJson of the report, or null), "error", "code".
core::Json toJson(const UndoOutcome& o);

// What the page learns of a pack the user picked for import.
struct ImportPlan {
  bool Canceled = false;                  // the user closed the open dialog
  std::string Error;                      // for the user; empty when the pack can be imported
  std::string Zip;                        // the chosen pack, in full
  std::optional<core::PackSummary> Pack;  // only when the pack can be imported
  std::string Target;                     // the suggested import folder
};

// Every key always present; "pack" null unless the pack can be imported.
core::Json toJson(const ImportPlan& p);

// The answer to a second job while one runs.
Outcome busyOutcome();
// The same answer as another job's record, one with the fields Error and Code.
template <class Record>
Record busyAs() {
  Outcome busy = busyOutcome();
  return Record{.Error = std::move(busy.Error), .Code = std::move(busy.Code)};
}

// What the page gets for a job that failed with error while doing task: code "canceled" and
// no text when the job was canceled; code "busy" (another job holds the store or the target)
// with the message; any other error in words for the user (errorWords).
Outcome jobFailure(const core::Error& error, Task task);

// What the page gets for an import that failed with error: code "codex-running" with zip as
// path and no text; code "wrong-app" with the message less the core's leading "wrong app: "
// (removed once, and only when the message begins with it); anything else as jobFailure.
Outcome importFailure(const core::Error& error, const std::string& zip);

// The refusal of a pack that kind's card cannot import: one the other app's card should pick,
// or one holding no conversations of either app (packApp empty); empty when packApp is kind
// or names neither app.
std::string packAppRefusal(std::string_view packApp, std::string_view kind);

// The app kind of a name from the page: exactly "codex" is Codex, anything else Claude.
std::string_view appKind(std::string_view app);

// The path with ".zip" appended unless its last element already ends in ".zip" in any case.
std::string withZipExtension(const std::string& path, const core::PathStyle& style);

}  // namespace ferrylog
