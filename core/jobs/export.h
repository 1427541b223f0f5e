// The export job: the picked conversations of one app, with everything they need on another
// computer, streamed into one pack that replaces the destination only when complete.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/jobs/job_result.h"
#include "core/stores/config.h"
#include "core/stores/sync.h"

namespace core {

struct exportRequest {
  std::string app;   // "claude" or "codex"
  Paths paths;       // the two store roots
  std::string dest;  // the pack to write
  Progress progress;
  // None: every conversation the app shows. A list, even an empty one: exactly those.
  std::optional<std::vector<std::string>> ids;
  const CancelToken* cancel = nullptr;
  // Told of each file left out because it cannot be opened (permission denied); may be empty.
  std::function<void(const std::string& path, const Error& why)> unreadable;
};

Result<JobResult> Export(const exportRequest& request, const Host& host);

// Adds the files of one workspace folder to files under prefix, as an export does: true when
// the folder could be walked. Stops early once cancel (may be null) is set.
using treeWalker = std::function<bool(const std::string& dir, FileMap& files, std::string_view prefix,
                                      const CancelToken* cancel)>;

// The walk an export makes of a workspace folder (addTree, the folder followed when a link);
// adds the dependency folders it leaves out to *skippedDeps when given.
bool walkWorkspace(const std::string& dir, FileMap& files, std::string_view prefix, const CancelToken* cancel,
                   std::int64_t* skippedDeps = nullptr);

// The bytes the entries of request's pack would hold uncompressed (its manifest aside), found
// as Export finds them and with nothing written; walk gives each workspace folder's files, so
// that a caller counting many selections can walk each folder once. Zero for an empty store.
Result<std::int64_t> ExportBytes(const exportRequest& request, const Host& host, const treeWalker& walk);

// Keeps the Claude files of picked sessions, and the files of a project folder that belong to
// no session when at least one session of that folder is picked.
void selectClaude(FileMap& files, const std::set<std::string, std::less<>>& picked);

}  // namespace core
