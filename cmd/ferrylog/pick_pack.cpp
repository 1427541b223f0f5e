// App::PickPack and App::OpenPack: a pack chosen in the open dialog or dropped on the window,
// then its summary.
#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/file_uri.h"
#include "cmd/ferrylog/pack_folder.h"
#include "core/base/words.h"
#include "core/pack/manifest.h"
#include "core/stores/relocate.h"

namespace ferrylog {

namespace {

// The summary of the pack at path for the app kind, or why it cannot be imported there. When
// packDecides is set, a pack that names its app goes to that app instead.
ImportPlan planFor(const std::string& path, std::string kind, bool packDecides, const core::Host& host) {
  core::Result<core::PackSummary> summary = core::ReadPack(path, host);
  if (!summary) return {.Error = errorWords(summary.error(), Task::openPack)};
  if (packDecides && (summary->App == core::kClaude || summary->App == core::kCodex)) kind = summary->App;
  if (std::string refused = packAppRefusal(summary->App, kind); !refused.empty())
    return {.Error = refused};
  std::string target = core::SuggestTarget(host, kind);
  return {.Zip = path, .Pack = std::move(*summary), .Target = std::move(target)};
}

}  // namespace

ImportPlan App::PickPack(const std::string& app) {
  const core::Result<std::string> chosen = showDialog(DialogKind::openFile, importDialog(packFolder(host_)));
  if (!chosen) return {.Error = errorWords(chosen.error(), Task::chooseFile)};
  if (chosen->empty()) return {.Canceled = true};
  rememberPackFolder(host_, *chosen);
  return planFor(*chosen, std::string(appKind(app)), false, host_);
}

ImportPlan App::OpenPack(const std::string& app, const std::string& uri) {
  const std::optional<std::string> path = pathOfFileUri(uri);
  if (!path) return {.Error = std::string(core::say("拖进来的不是这台电脑上的文件，请用「导入」选择压缩包。"))};
  // Dropped anywhere on the window: the pack goes to the app it came from, whichever card is open.
  return planFor(*path, std::string(appKind(app)), true, host_);
}

}  // namespace ferrylog
