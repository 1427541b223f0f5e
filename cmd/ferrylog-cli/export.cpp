// ferrylog-cli export: writes the picked conversations of one app into a pack.
#include "core/jobs/export.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/terminal.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/pack/manifest.h"

namespace cli {

namespace {

struct ExportOptions {
  std::string app;
  std::vector<std::string> ids;
  bool idsGiven = false;
  std::string output;
  bool json = false;
};

// The pack's path: the default name in the current folder, ".zip" added when missing.
std::string packPath(const ExportOptions& o, const core::Host& host) {
  std::string path = o.output.empty() ? core::DefaultExportName(o.app, host) : o.output;
  if (core::text::lowerCase(host.style().ext(path)) != ".zip") path += ".zip";
  return path;
}

// The notes the window shows under a finished export.
void printSummary(const core::JobResult& r) {
  fmt::print("导出完成：{}\n", r.Path);
  fmt::print("  {} 个对话 · {} 个项目文件夹 · {} 个文件 · 压缩包大小 {}\n", r.Sessions, r.Folders, r.Files,
             humanSize(r.Bytes));
  if (r.Outputs > 0) fmt::print("  {} 个其他产出文件（{}）\n", r.Outputs, humanSize(r.OutputBytes));
  if (r.Removed != 0) fmt::print("{} 个你已经移除的对话没有打包。\n", r.Removed);
  if (r.Unreadable != 0) fmt::print("{} 个文件无法读取，没有打包。\n", r.Unreadable);
  if (!r.SkippedFolders.empty()) {
    std::string names = r.SkippedFolders[0];
    if (r.SkippedFolders.size() > 1) names += "、" + r.SkippedFolders[1];
    if (r.SkippedFolders.size() > 2) names += " 等";
    fmt::print("有对话直接开在 {} 这类大文件夹里，整个文件夹没有打包，需要的文件请自己拷过去。\n", names);
  }
  fmt::print("node_modules、.venv 这类依赖文件夹没有打包，在新电脑上重新安装依赖即可。\n");
}

int runExport(const ExportOptions& o, const core::Host& host) {
  core::exportRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(host);
  request.dest = packPath(o, host);
  if (o.idsGiven) request.ids = o.ids;
  core::CancelToken cancel;
  request.cancel = &cancel;
  ProgressBar bar(!o.json, host);
  request.progress = bar.callback();
  request.unreadable = [](const std::string& path, const core::Error&) {
    std::fprintf(stderr, "ferrylog-cli: 无法读取，没有打包：%s\n", path.c_str());
  };

  InterruptGuard guard(cancel);
  auto result = core::Export(request, host);
  bar.finish();
  if (!result) {
    std::fprintf(stderr, "ferrylog-cli: %s\n", result.error().message().c_str());
    return result.error().is(core::ErrorKind::canceled) ? kInterrupted : kFailure;
  }
  if (o.json) {
    std::puts(core::writeJson(core::toJson(*result)).c_str());
  } else {
    printSummary(*result);
  }
  return kOk;
}

}  // namespace

void addExportCommand(CLI::App& app, const core::Host& host, int& exitStatus) {
  auto opts = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand("export", "Write conversations of one app into a pack (.zip)");
  cmd->add_option("--app", opts->app, "claude or codex")
      ->required()
      ->check(CLI::IsMember({"claude", "codex"}));
  cmd->add_option("--ids", opts->ids, "Only these conversations (ids as `list` shows them), comma-separated")
      ->delimiter(',')
      ->each([opts](const std::string&) { opts->idsGiven = true; });
  cmd->add_option("-o,--output", opts->output, "The pack to write (default: a dated name in this folder)");
  cmd->add_flag("--json", opts->json, "Print the result as one JSON object");
  cmd->callback([opts, &host, &exitStatus] { exitStatus = runExport(*opts, host); });
}

}  // namespace cli
