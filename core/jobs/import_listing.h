// The steps of an import after its files are in place, which make the app list what came in:
// for Codex the session index merged, the titles restored through the app-server and the threads
// registered in the sidebar; for Claude the desktop records written. Each change is journaled
// before it is made, and each step's outcome too ("step" lines), so that a re-run of the same
// import finishes a step that failed or was cut off.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/job_result.h"
#include "core/jobs/plan.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"
#include "core/stores/config.h"

namespace core {

struct listingRequest {
  std::string app;
  Paths paths;
  const ZipReader* pack = nullptr;
  std::optional<ZipEntry> index;  // the pack's session index, when it has one
  std::string forkLines;          // index lines of the forks, merged after the pack's
  const packInfo* manifest = nullptr;
  importPlan* plan = nullptr;
  importJournal* journal = nullptr;
  // The conversations of the pack (the index takes lines of these only), and those this import
  // or an unfinished run of it put in place (listed and registered).
  std::unordered_set<std::string> packConversations, placed;
  const CancelToken* cancel = nullptr;
};

// Runs the steps; a failure of a step becomes result's Note (and Listed counts the records
// written, BackupDir is set when the sidebar was registered). Fails only when the journal cannot
// be written (nothing is changed without its line) or the job is canceled.
Status listImported(const listingRequest& request, const Host& host, JobResult& result);

}  // namespace core
