// App::UndoImport: the undo of the import the page just showed, under the job guard.
#include <string_view>

#include "cmd/ferrylog/app.h"
#include "core/jobs/undo.h"

namespace ferrylog {

UndoOutcome App::UndoImport(const std::string& app, const std::string& zip, const std::string& target) {
  const std::string_view kind = appKind(app);
  const JobGuard guard = takeJob();
  if (!guard) return busyAs<UndoOutcome>();

  // The page waits on the work view from here, whatever comes next.
  if (ctx) ctx->emit("started", core::Json::array({"undo"}));
  core::undoRequest request;
  request.app = std::string(kind);
  request.paths = paths;
  request.cancel = &canceled;
  // The import the page showed, even when another one ran since.
  request.pack = zip;
  request.target = target;
  auto report = core::Undo(request, host_);
  if (!report) {
    if (report.error().is(core::ErrorKind::codex_running)) return {.Code = std::string(kCodeCodexRunning)};
    if (report.error().is(core::ErrorKind::busy)) {
      return {.Error = report.error().message(), .Code = std::string(kCodeBusy)};
    }
    return {.Error = report.error().message()};
  }
  return {.Report = std::move(*report)};
}

}  // namespace ferrylog
