// App::ImportTo: the import job under the job guard, its errors turned into what the page
// reacts to.
#include <string_view>

#include "cmd/ferrylog/app.h"
#include "core/jobs/import.h"

namespace ferrylog {

Outcome App::ImportTo(const std::string& app, const std::string& zip, const std::string& target) {
  const std::string_view kind = appKind(app);
  const JobGuard guard = takeJob();
  // Without the job guard the call returns busyOutcome() and starts nothing.
  if (!guard) return busyOutcome();
  // Checked before the started event, so a refused import never shows on the page as begun.
  if (std::string running = codexInTheWay(kind); !running.empty())
    return {.Error = std::move(running), .Code = std::string(kCodeCodexRunning), .Path = zip};

  if (ctx) ctx->emit("started", core::Json::array({"import"}));
  core::importRequest request;
  request.app = std::string(kind);
  request.paths = paths;
  request.pack = zip;
  request.target = target;
  // Progress is forwarded through App::progress while the job runs.
  request.progress = [this](std::int64_t done, std::int64_t total) { progress(done, total); };
  request.cancel = guard.cancel();
  core::Result<core::JobResult> result = core::Import(request, host_);
  // Failures go to importFailure with the pack path, not straight to errorWords as in the other
  // jobs.
  if (!result) return importFailure(result.error(), zip);
  return {.Result = std::move(*result)};
}

}  // namespace ferrylog
