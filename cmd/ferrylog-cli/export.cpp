// ferrylog-cli export: writes the picked conversations of one app into a pack.
#include "core/jobs/export.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "cmd/ferrylog-cli/terminal.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/jobs/catalogue.h"
#include "core/pack/manifest.h"

namespace cli {

namespace {

// Shared by the parser, which fills it, and the run lambda; idsGiven tells an --ids of only blanks
// apart from no --ids at all.
struct ExportOptions {
  std::string app;
  std::vector<std::string> ids;
  bool idsGiven = false;
  std::string output;
  bool json = false;
};

// The pack's absolute path: the default name in the current folder, or inside the folder -o
// names (as cp does), else the -o path with ".zip" added when missing. A path ending in "/"
// must be a folder, and the pack's folder must exist.
core::Result<std::string> packPath(const ExportOptions& o, const core::Host& host) {
  const core::PathStyle style = core::PathStyle::posix();
  const std::string defaultName = core::DefaultExportName(o.app, host);
  std::string path;
  if (o.output.empty()) {
    path = absolutePath(defaultName);
  } else if (core::dirExists(o.output)) {
    std::string folder = absolutePath(o.output);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    path = (folder == "/" ? "" : folder) + "/" + defaultName;
  } else if (o.output.back() == '/') {
    return core::unexpected(core::Error(core::sayf("没有这个文件夹：{}", absolutePath(o.output))));
  } else {
    path = absolutePath(o.output);
    // The extension check ignores case: "a.ZIP" stays, "a" becomes "a.zip", "a.tar" becomes
    // "a.tar.zip".
    if (core::text::lowerCase(style.ext(path)) != ".zip") path += ".zip";
  }
  // Also catches a folder named like the pack, for example "-o backup" when backup.zip is a
  // folder.
  if (core::dirExists(path)) return core::unexpected(core::Error(core::sayf("已经有同名的文件夹：{}", path)));
  const std::string folder = style.parent(path);
  // The pack's folder is not created; it must already exist.
  if (!core::dirExists(folder)) return core::unexpected(core::Error(core::sayf("要放压缩包的文件夹不存在：{}", folder)));
  return path;
}

// The picked ids that are no conversation of the app, for a refusal before anything is written.
core::Result<std::vector<std::string>> unknownIds(const ExportOptions& o, const std::vector<std::string>& ids,
                                                  const Context& context) {
  // Passing the stop token lets a signal end the listing, which comes back as a canceled error.
  auto known =
      core::conversationIds(o.app, core::DefaultPaths(context.host), context.host, &context.stop.token());
  if (!known) return core::unexpected(known.error());
  std::vector<std::string> unknown;
  for (const std::string& id : ids) {
    if (!known->count(id)) unknown.push_back(id);
  }
  return unknown;
}

// The notes the window shows under a finished export.
void printSummary(const core::JobResult& r) {
  using core::say;
  using core::sayf;
  // Only the first two lines are always printed; each later note appears only when its count is
  // nonzero.
  fmt::print("{}\n", sayf("导出完成：{}", r.Path));
  fmt::print("  {}\n", sayf("{} 个对话 · {} 个项目文件夹 · {} 个文件 · 压缩包大小 {}", r.Sessions, r.Folders,
                           r.Files, humanSize(r.Bytes)));
  if (r.Outputs > 0) fmt::print("  {}\n", sayf("{} 个其他产出文件（{}）", r.Outputs, humanSize(r.OutputBytes)));
  if (r.Removed != 0) fmt::print("{}\n", sayf("{} 个你已经移除的对话没有打包。", r.Removed));
  if (r.Unreadable != 0) fmt::print("{}\n", sayf("{} 个文件无法读取，没有打包。", r.Unreadable));
  if (!r.SkippedFolders.empty()) {
    // At most two skipped folder names are shown; with more than two, the wording says there were
    // others.
    std::string names = r.SkippedFolders[0];
    if (r.SkippedFolders.size() > 1) names += std::string(say("、")) + r.SkippedFolders[1];
    fmt::print("{}\n", r.SkippedFolders.size() > 2
                           ? sayf("有对话直接开在 {} 等大文件夹里，整个文件夹没有打包，需要的文件请自己拷过去。", names)
                           : sayf("有对话直接开在 {} 这类大文件夹里，整个文件夹没有打包，需要的文件请自己拷过去。", names));
  }
  if (r.SkippedDeps != 0) fmt::print("{}\n", say("node_modules、.venv 这类依赖文件夹没有打包，在新电脑上重新安装依赖即可。"));
}

int runExport(const ExportOptions& o, const Context& context) {
  if (auto failure = appFailure("export", o.app, true)) return report(*failure, o.json);
  core::exportRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(context.host);
  if (o.idsGiven) {
    request.ids = idList(o.ids);
    // Pieces that were all blank or empty leave no ids, which is refused.
    if (request.ids->empty()) return report(usageFailure(std::string(core::say("--ids 里没有任何 id"))), o.json);
    auto unknown = unknownIds(o, *request.ids, context);
    if (!unknown) return report(failureOf(unknown.error(), context.stop), o.json);
    // Any unknown id refuses the whole export before the pack's path is checked or anything is
    // written.
    if (!unknown->empty()) {
      std::string names;
      for (const std::string& id : *unknown) names += (names.empty() ? "" : ", ") + id;
      return report(Failure{kFailure, "unknown-ids",
                            core::sayf("这些 id 不是 {} 的对话：{}（ferrylog-cli list --app {} 列出可选的 id）",
                                       o.app, names, o.app)},
                    o.json);
    }
  }
  auto dest = packPath(o, context.host);
  if (!dest) return report(failureOf(dest.error(), context.stop), o.json);
  request.dest = *dest;
  request.cancel = &context.stop.token();
  // The bar is drawn only for terminal output, keeping stdout a single JSON document under --json.
  ProgressBar bar(!o.json, context.host);
  request.progress = bar.callback();
  // An unreadable file is warned about on stderr and left out; the export goes on.
  request.unreadable = [](const std::string& path, const core::Error&) {
    warn(core::sayf("无法读取，没有打包：{}", path));
  };

  auto result = core::Export(request, context.host);
  // The bar is finished before any report or result is printed, so neither lands inside the bar's
  // line.
  bar.finish();
  // A pack that was completed and moved into place stands, whatever signal came after.
  if (!result) return report(failureOf(result.error(), context.stop, core::sayf("没能导出到 {}：", *dest)), o.json);
  printJobResult(*result, o.json, printSummary);
  return kOk;
}

}  // namespace

Command addExportCommand(CLI::App& app, const Context& context) {
  // Held by shared pointer so the option bindings and both lambdas share one live object after
  // this function returns.
  auto opts = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand("export", "Write conversations of one app into a pack (.zip)");
  cmd->add_option("--app", opts->app, "claude or codex");
  cmd->add_option("--ids", opts->ids,
                  "Only these conversations (ids as `list` shows them), separated by commas")
      ->delimiter(',')
      ->each([opts](const std::string&) { opts->idsGiven = true; });
  cmd->add_option("-o,--output", opts->output,
                  "The pack to write, or a folder to write it in (default: a dated name in this folder)");
  cmd->add_flag("--json", opts->json, "Print the result as one JSON object");
  // context is captured by reference; main keeps it alive through the run.
  return Command{cmd, [opts, &context] { return runExport(*opts, context); }};
}

}  // namespace cli
