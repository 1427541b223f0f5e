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

// Keeps the Claude files of picked sessions, and the files of a project folder that belong to
// no session when at least one session of that folder is picked.
void selectClaude(FileMap& files, const std::set<std::string, std::less<>>& picked);

}  // namespace core
