// ferrylog-cli move: moves a project folder on this computer together with its conversations.
#include "core/jobs/move.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/base/words.h"

namespace cli {

namespace {

// An empty app is allowed here, and then both apps' conversations are moved.
struct MoveOptions {
  std::string app;
  std::string from, to;
  bool historyOnly = false;
  bool dryRun = false;
  bool json = false;
};

// One step as a line: its verb in a column, then what it did.
void printStep(const core::moveStep& s, bool dry) {
  using core::say;
  using core::sayf;
  // The verb is padded to 8 columns so the descriptions line up.
  const auto line = [](std::string_view verb, const std::string& what) { fmt::print("{:<8} {}\n", verb, what); };
  const std::string fromTo = fmt::format("{} -> {}", s.from, s.to);
  // When dry is set, a verb in the future form is chosen; the kinds that have a single word
  // (historyOnly, beside, same, changed, kept) print that word in both modes.
  if (s.kind == "folder") {
    line(dry ? say("会改名") : say("已改名"), fromTo);
  } else if (s.kind == "historyOnly") {
    line(say("只移记录"), sayf("文件夹不动，只移动对话记录：{}", fromTo));
  } else if (s.kind == "file") {
    line(dry ? say("会移动") : say("已移动"), fromTo);
  } else if (s.kind == "beside") {
    line(say("放在旁边"), sayf("{}（那里已有同一个对话的文件，移来的这份用自己的名字放在旁边）", fromTo));
  } else if (s.kind == "same") {
    line(say("已经有了"), sayf("{}（{} 已有这个对话的每一行，移来的这份不用写）", s.from, s.to));
  } else if (s.kind == "replaced") {
    line(dry ? say("会替换") : say("已替换"), sayf("{}（移来的这份包含那里的每一行，替换前先备份）", fromTo));
  } else if (s.kind == "forked") {
    line(dry ? say("会另存") : say("已另存"), sayf("{}（两份各有新内容，移来的这份另存为新对话 {}）", fromTo, s.id));
  } else if (s.kind == "changed") {
    line(say("留着"), sayf("{}（移动时它又改过，原来的留着，新位置那份是改之前的）", s.from));
  } else if (s.kind == "kept") {
    line(say("留着"), sayf("{}（改写时它又改过，原样留着）", s.from));
  } else if (s.kind == "rollout") {
    line(dry ? say("会改写") : say("已改写"), sayf("{}（Codex 对话里的路径换到新位置）", s.from));
  } else if (s.kind == "thread") {
    line(dry ? say("会改") : say("已改"), sayf("Codex 对话 {}：{}", s.id, fromTo));
  } else if (s.kind == "root") {
    line(dry ? say("会改") : say("已改"), sayf("Codex 项目 {}：{}", s.id, fromTo));
  } else {
    // Any kind not matched above ends here: config, history and state are named, and every other
    // kind is described as Codex's trusted folders.
    const std::string_view what = s.kind == "config"    ? say("项目设置换到新位置")
                                  : s.kind == "history" ? say("输入记录换到新位置")
                                  : s.kind == "state"   ? say("Codex 侧边栏的文件夹换到新位置")
                                                        : say("Codex 信任的文件夹换到新位置");
    line(dry ? say("会改写") : say("已改写"), sayf("{}（{}）", s.from, what));
  }
}

int runMove(const MoveOptions& o, const Context& context) {
  // The last argument lets --app be left out, unlike import and list.
  if (auto failure = appFailure("move", o.app, false)) return report(*failure, o.json);
  if (o.from.empty() || o.to.empty())
    return report(usageFailure(std::string(core::say("要把哪个文件夹移到哪里？ferrylog-cli move OLD NEW"))), o.json);
  core::moveRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(context.host);
  request.from = absolutePath(o.from);
  request.to = absolutePath(o.to);
  request.historyOnly = o.historyOnly;
  request.dryRun = o.dryRun;
  request.cancel = &context.stop.token();
  // The dry run is carried out by Move itself through request.dryRun; this function only prints
  // what it reports.
  auto done = core::Move(request, context.host);
  if (!done) return report(failureOf(done.error(), context.stop), o.json);
  if (o.json) {
    std::puts(core::writeJson(core::toJson(*done)).c_str());
    return kOk;
  }
  for (const core::moveStep& s : done->steps) printStep(s, o.dryRun);
  if (o.dryRun) {
    // In a dry run the count is what would be moved, and no undo hint is given because no journal
    // was written.
    fmt::print("{}\n", core::sayf("试运行，什么都没有写：会移动 {} 个对话", done->conversations));
  } else {
    fmt::print("{}", core::sayf("已移动 {} 个对话", done->conversations));
    for (const core::moveJournal& j : done->journals) {
      // One undo hint per journal: its app and the last element of its folder path, taken with
      // POSIX separators.
      fmt::print("{}", core::sayf("；撤销：ferrylog-cli undo --app {} {}", j.app, core::PathStyle::posix().base(j.dir)));
    }
    fmt::print("\n");
  }
  return kOk;
}

}  // namespace

// Same pattern as the other commands: the shared options outlive parsing, and the lambda runs the
// move with them.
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
