// App::PickPack: the open dialog, then the summary of the chosen pack.
#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/desktop.h"
#include "core/pack/manifest.h"
#include "core/stores/relocate.h"

namespace ferrylog {

ImportPlan App::PickPack(const std::string& app) {
  const std::string_view kind = appKind(app);
  const core::Result<std::string> chosen = showDialog(DialogKind::openFile, importDialog(desktop(host_)));
  if (!chosen) return {.Error = errorWords(chosen.error(), Task::chooseFile)};
  if (chosen->empty()) return {.Canceled = true};

  core::Result<core::PackSummary> summary = core::ReadPack(*chosen, host_);
  if (!summary) return {.Error = errorWords(summary.error(), Task::openPack)};
  if (std::string refused = packAppRefusal(summary->App, kind); !refused.empty())
    return {.Error = refused};
  return {.Zip = *chosen, .Pack = std::move(*summary), .Target = core::SuggestTarget(host_, kind)};
}

}  // namespace ferrylog
