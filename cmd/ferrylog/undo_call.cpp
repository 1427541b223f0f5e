// App::UndoImport and App::UndoById: the undo of an import, under the job guard.
#include <string_view>

#include "cmd/ferrylog/app.h"
#include "core/base/words.h"
#include "core/jobs/undo.h"

namespace ferrylog {

UndoOutcome App::UndoImport(const std::string& app, const std::string& zip, const std::string& target) {
  core::undoRequest request;
  request.app = std::string(appKind(app));
  // The import the page showed, even when another one ran since.
  request.pack = zip;
  request.target = target;
  return undo(std::move(request));
}

UndoOutcome App::UndoById(const std::string& app, const std::string& id) {
  // An empty id would mean the newest import; this call names one.
  if (id.empty()) return {.Error = std::string(core::say("没有指明要撤销哪一次导入"))};
  core::undoRequest request;
  request.app = std::string(appKind(app));
  request.import = id;
  return undo(std::move(request));
}

core::Json App::Imports(const std::string& app) {
  core::Json list = core::Json::array();
  for (const core::importEntry& e : core::ListImports(std::string(appKind(app)), paths, host_))
    list.push_back(core::importEntryJson(e));
  return list;
}

UndoOutcome App::undo(core::undoRequest request) {
  const JobGuard guard = takeJob();
  if (!guard) return busyAs<UndoOutcome>();
  if (std::string running = codexInTheWay(request.app); !running.empty())
    return {.Error = std::move(running), .Code = std::string(kCodeCodexRunning)};

  // The page waits on the work view from here, whatever comes next.
  if (ctx) ctx->emit("started", core::Json::array({"undo"}));
  request.paths = paths;
  request.cancel = guard.cancel();
  auto report = core::Undo(request, host_);
  if (!report) {
    if (report.error().is(core::ErrorKind::codex_running)) return {.Code = std::string(kCodeCodexRunning)};
    const Outcome failed = jobFailure(report.error(), Task::undoImport);
    return {.Error = failed.Error, .Code = failed.Code};
  }
  return {.Report = std::move(*report)};
}

}  // namespace ferrylog
