// ferrylog-cli move: moves a project folder on this computer together with its conversations.
#include "core/jobs/move.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "core/base/json.h"
#include "core/base/paths.h"

namespace cli {

namespace {

struct MoveOptions {
  std::string app;
  std::string from, to;
  bool historyOnly = false;
  bool dryRun = false;
  bool json = false;
};

void printStep(const core::moveStep& s, bool dry) {
  if (s.kind == "folder") {
    fmt::print("{:<8} {} -> {}\n", dry ? "会改名" : "已改名", s.from, s.to);
  } else if (s.kind == "historyOnly") {
    fmt::print("{:<8} 文件夹不动，只移动对话记录：{} -> {}\n", "只移记录", s.from, s.to);
  } else if (s.kind == "file") {
    fmt::print("{:<8} {} -> {}\n", dry ? "会移动" : "已移动", s.from, s.to);
  } else if (s.kind == "beside") {
    fmt::print("{:<8} {} -> {}（那里已有同一个对话的文件，移来的这份用自己的名字放在旁边）\n",
               "放在旁边", s.from, s.to);
  } else if (s.kind == "same") {
    fmt::print("{:<8} {}（{} 已有这个对话的每一行，移来的这份不用写）\n", "已经有了", s.from, s.to);
  } else if (s.kind == "replaced") {
    fmt::print("{:<8} {} -> {}（移来的这份包含那里的每一行，替换前先备份）\n", dry ? "会替换" : "已替换", s.from,
               s.to);
  } else if (s.kind == "forked") {
    fmt::print("{:<8} {} -> {}（两份各有新内容，移来的这份另存为新对话 {}）\n", dry ? "会另存" : "已另存", s.from,
               s.to, s.id);
  } else if (s.kind == "changed") {
    fmt::print("{:<8} {}（移动时它又改过，原来的留着，新位置那份是改之前的）\n", "留着", s.from);
  } else if (s.kind == "kept") {
    fmt::print("{:<8} {}（改写时它又改过，原样留着）\n", "留着", s.from);
  } else if (s.kind == "rollout") {
    fmt::print("{:<8} {}（Codex 对话里的路径换到新位置）\n", dry ? "会改写" : "已改写", s.from);
  } else if (s.kind == "thread" || s.kind == "root") {
    fmt::print("{:<8} Codex {} {}：{} -> {}\n", dry ? "会改" : "已改", s.kind == "thread" ? "对话" : "项目", s.id, s.from,
               s.to);
  } else {
    static const std::map<std::string, std::string> what = {{"config", "项目设置换到新位置"},
                                                           {"history", "输入记录换到新位置"},
                                                           {"state", "Codex 侧边栏的文件夹换到新位置"},
                                                           {"trust", "Codex 信任的文件夹换到新位置"}};
    fmt::print("{:<8} {}（{}）\n", dry ? "会改写" : "已改写", s.from, what.at(s.kind));
  }
}

int runMove(const MoveOptions& o, const Context& context) {
  if (auto failure = appFailure("move", o.app, false)) return report(*failure, o.json);
  if (o.from.empty() || o.to.empty())
    return report(usageFailure("要把哪个文件夹移到哪里？ferrylog-cli move OLD NEW"), o.json);
  core::moveRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(context.host);
  request.from = absolutePath(o.from);
  request.to = absolutePath(o.to);
  request.historyOnly = o.historyOnly;
  request.dryRun = o.dryRun;
  request.cancel = &context.stop.token();
  auto done = core::Move(request, context.host);
  if (!done) return report(failureOf(done.error(), context.stop), o.json);
  if (o.json) {
    std::puts(core::writeJson(core::toJson(*done)).c_str());
    return kOk;
  }
  for (const core::moveStep& s : done->steps) printStep(s, o.dryRun);
  if (o.dryRun) {
    fmt::print("试运行，什么都没有写：会移动 {} 个对话\n", done->conversations);
  } else {
    fmt::print("已移动 {} 个对话", done->conversations);
    for (const core::moveJournal& j : done->journals) {
      fmt::print("；撤销：ferrylog-cli undo --app {} {}", j.app, core::PathStyle::posix().base(j.dir));
    }
    fmt::print("\n");
  }
  return kOk;
}

}  // namespace

Command addMoveCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<MoveOptions>();
  CLI::App* cmd = app.add_subcommand(
      "move", "Move a project folder on this computer, and its conversations with it");
  cmd->add_option("--app", opts->app, "claude or codex (both when not given)");
  cmd->add_option("old", opts->from, "The folder's old place");
  cmd->add_option("new", opts->to, "Its new place");
  cmd->add_flag("--history-only", opts->historyOnly,
                "Move the conversations only, even when both folders exist");
  cmd->add_flag("--dry-run", opts->dryRun, "Tell what the move would do; write nothing");
  cmd->add_flag("--json", opts->json, "Print the report as one JSON object");
  return Command{cmd, [opts, &context] { return runMove(*opts, context); }};
}

}  // namespace cli
