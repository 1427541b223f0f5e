// App::Export: the save dialog, then the export job under the job guard.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/pack_folder.h"
#include "core/jobs/export.h"
#include "core/base/words.h"
#include "core/pack/manifest.h"

namespace ferrylog {

namespace {

bool pathTaken(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

Outcome App::Export(const std::string& app, const std::optional<std::vector<std::string>>& ids) {
  const std::string_view kind = appKind(app);
  const JobGuard guard = takeJob();
  if (!guard) return busyOutcome();

  const core::Result<std::string> chosen =
      showDialog(DialogKind::saveFile, exportDialog(packFolder(host_), core::DefaultExportName(kind, host_)));
  if (!chosen) return {.Error = errorWords(chosen.error(), Task::chooseFile)};
  if (chosen->empty()) return {.Canceled = true};
  rememberPackFolder(host_, *chosen);

  const std::string dest = withZipExtension(*chosen, host_.style());
  // The dialog asked before replacing the file the user named, not the one with ".zip"
  // added; an existing file of that name is another pack the user may still need.
  if (dest != *chosen && pathTaken(dest)) {
    return {.Error = core::sayf(
                "已经有一个叫「{}"
                "」的文件，没有覆盖它。请重新导出，换一个文件名，或者在对话框里直接选中这个文件来替换它。",
                host_.style().base(dest))};
  }

  if (ctx) ctx->emit("started", core::Json::array({"export"}));
  core::exportRequest request;
  request.app = std::string(kind);
  request.paths = paths;
  request.dest = dest;
  request.progress = [this](std::int64_t done, std::int64_t total) { progress(done, total); };
  request.ids = ids;
  request.cancel = guard.cancel();
  core::Result<core::JobResult> result = core::Export(request, host_);
  if (!result) return jobFailure(result.error(), Task::exportPack);
  return {.Result = std::move(*result)};
}

}  // namespace ferrylog
