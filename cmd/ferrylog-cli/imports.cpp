// ferrylog-cli imports: the imports recorded in an app's backup folders, newest first.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "core/base/json.h"
#include "core/base/words.h"
#include "core/jobs/undo.h"

namespace cli {

namespace {

struct ImportsOptions {
  std::string app;
  bool json = false;
};

// Any state not named here, including an unknown one, is shown as finished.
std::string_view stateText(const std::string& state) {
  if (state == "undone") return core::say("已撤销");
  if (state == "unfinished") return core::say("没有做完");
  if (state == "resumed") return core::say("由后来的导入做完");
  return core::say("完成");
}

// The start as people read it: "2026-12-15 18:52:18" for "2026-12-15T18:52:18.401420601+08:00"
// (the journal keeps the local time the import began at).
std::string whenText(std::string started) {
  // Only a timestamp with a 'T' at index 10 and at least 19 characters is cut; any other text is
  // returned unchanged.
  if (started.size() >= 19 && started[10] == 'T') {
    started.resize(19);
    started[10] = ' ';
  }
  return started;
}

std::int64_t count(const core::Json& result, const char* key) {
  // Gives 0 when the result is not an object or the key holds no integer, so a journal without
  // counts still prints.
  return result.is_object() ? core::jsonInt(result, key).value_or(0) : 0;
}

int runImports(const ImportsOptions& o, const Context& context) {
  if (auto failure = appFailure("imports", o.app, true)) return report(*failure, o.json);
  const auto entries = core::ListImports(o.app, core::DefaultPaths(context.host), context.host);
  if (o.json) {
    core::Json list = core::Json::array();
    // The JSON list holds every entry, in the order ListImports returns them, without the
    // shortening done for people.
    for (const core::importEntry& e : entries) list.push_back(core::importEntryJson(e));
    std::puts(core::writeJson(list).c_str());
    return kOk;
  }
  if (entries.empty()) fmt::print("{}\n", core::say("还没有导入过"));
  for (const core::importEntry& e : entries) {
    fmt::print("{}  {}  {}\n", e.id, whenText(e.header.started), stateText(e.state));
    // For a move, the header's pack and target fields are printed as the folder's old and new
    // places.
    if (e.header.kind == "move") {
      fmt::print("  {}\n", core::sayf("移动文件夹：{} -> {}", e.header.pack, e.header.target));
      if (e.result.is_object()) fmt::print("  {}\n", core::sayf("{} 个对话", count(e.result, "sessions")));
      continue;
    }
    fmt::print("  {}\n  {}\n", core::sayf("压缩包：{}", e.header.pack), core::sayf("放在：{}", e.header.target));
    // Counts are printed only when the journal holds a result object.
    if (e.result.is_object()) {
      fmt::print("  {}\n", core::sayf("{} 个对话 · 新增 {} · 更新 {} · 跳过 {}", count(e.result, "sessions"),
                                       count(e.result, "added"), count(e.result, "updated"),
                                       count(e.result, "skipped")));
    }
  }
  return kOk;
}

}  // namespace

Command addImportsCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<ImportsOptions>();
  CLI::App* cmd = app.add_subcommand("imports", "List the imports recorded in an app's backup folders");
  cmd->add_option("--app", opts->app, "claude or codex");
  cmd->add_flag("--json", opts->json, "Print the imports as one JSON list");
  return Command{cmd, [opts, &context] { return runImports(*opts, context); }};
}

}  // namespace cli
