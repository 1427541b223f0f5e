// ferrylog-cli undo: takes an import back from its journal.
#include "core/jobs/undo.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "core/base/json.h"
#include "core/base/words.h"

namespace cli {

namespace {

// The options are filled by CLI11 while it parses, into a shared object that the run lambda keeps
// alive after addUndoCommand returns.
struct UndoOptions {
  std::string app;
  std::string import;
  bool dryRun = false;
  bool json = false;
};

// Each verb is left-aligned in 8 columns so that the paths line up in one column.
void printList(std::string_view verb, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) fmt::print("{:<8} {}\n", verb, p);
}

void printReport(const core::undoReport& r) {
  const bool dry = r.dryRun;
  using core::say;
  printList(dry ? say("会删除") : say("已删除"), r.removed);
  printList(dry ? say("会还原") : say("已还原"), r.restored);
  printList(dry ? say("会删空文件夹") : say("已删空文件夹"), r.folders);
  for (const core::undoKept& k : r.kept) fmt::print("{:<8} {}\n", say("保留"), core::sayf("{}（{}）", k.path, k.why));
  for (const std::string& u : r.unchecked) fmt::print("{:<8} {}\n", say("未处理"), u);
  // A dry run gets its own headline. Otherwise the record's kind picks the wording: "move" for a
  // moved folder, import wording for anything else.
  const std::string done = dry                 ? core::sayf("试运行，什么都没有写：{}", r.import)
                           : r.kind == "move" ? core::sayf("已撤销这次移动：{}", r.import)
                                              : core::sayf("已撤销这次导入：{}", r.import);
  fmt::print("{}\n", done);
  fmt::print("  {}\n", core::sayf("删除 {} · 还原 {} · 保留 {}", r.removed.size(), r.restored.size(), r.kept.size()));
  // The line for files that came back with content added after the move is printed only when there
  // are some.
  if (!r.grown.empty()) fmt::print("  {}\n", core::sayf("{} 个对话文件带着移动后新加的内容回到了原处", r.grown.size()));
}

int runUndo(const UndoOptions& o, const Context& context) {
  // An invalid app is reported before any request is built, in JSON form when --json is set.
  if (auto failure = appFailure("undo", o.app, true)) return report(*failure, o.json);
  core::undoRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(context.host);
  request.import = o.import;
  request.dryRun = o.dryRun;
  // The request borrows the context's stop token, so an interrupt reaches core::Undo. A failure is
  // mapped together with context.stop.
  request.cancel = &context.stop.token();
  auto done = core::Undo(request, context.host);
  if (!done) return report(failureOf(done.error(), context.stop), o.json);
  if (o.json) {
    std::puts(core::writeJson(core::toJson(*done)).c_str());
  } else {
    printReport(*done);
  }
  return kOk;
}

}  // namespace

Command addUndoCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<UndoOptions>();
  CLI::App* cmd =
      app.add_subcommand("undo", "Take an import back: remove what it added, restore what it replaced");
  cmd->add_option("--app", opts->app, "claude or codex");
  // An empty positional argument reaches request.import as an empty string.
  cmd->add_option("import", opts->import,
                  "The import, as `imports` names it (default: the newest not undone)");
  cmd->add_flag("--dry-run", opts->dryRun,
                "Tell what the undo would remove, restore and keep; write nothing");
  cmd->add_flag("--json", opts->json, "Print the report as one JSON object");
  return Command{cmd, [opts, &context] { return runUndo(*opts, context); }};
}

}  // namespace cli
