// ferrylog-cli stats: how many conversations, files and bytes this computer holds per app.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "cmd/ferrylog-cli/terminal.h"
#include "core/base/json.h"
#include "core/base/words.h"
#include "core/jobs/catalogue.h"

namespace cli {

namespace {

// An empty app means both apps.
struct StatsOptions {
  std::string app;
  bool json = false;
};

void printTable(const std::vector<std::string>& apps, const std::vector<core::Stats>& stats) {
  using core::say;
  // The header uses the same column widths as the rows below it, so the table lines up.
  fmt::print("{:<8} {:>9} {:>7} {:>10}  {}\n", say("应用"), say("对话"), say("文件"), say("大小"), say("存放位置"));
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const core::Stats& s = stats[i];
    // An app whose folder is missing gets dashes for its counts and its expected folder with a
    // note.
    if (!s.Found) {
      fmt::print("{:<8} {:>9} {:>7} {:>10}  {}\n", apps[i], "-", "-", "-", core::sayf("{}（没有这个文件夹）", s.Dir));
      continue;
    }
    fmt::print("{:<8} {:>9} {:>7} {:>10}  {}\n", apps[i], s.Sessions, s.Files, humanSize(s.Bytes), s.Dir);
  }
}

int runStats(const StatsOptions& o, const Context& context) {
  if (auto failure = appFailure("stats", o.app, false)) return report(*failure, o.json);
  const core::Paths paths = core::DefaultPaths(context.host);
  std::vector<std::string> apps = {std::string(core::kClaude), std::string(core::kCodex)};
  // With --app only that app is counted; without it, Claude and Codex in that order.
  if (!o.app.empty()) apps = {o.app};
  std::vector<core::Stats> stats;
  for (const std::string& app : apps) {
    // stats is filled in the order of apps, so index i pairs an app with its numbers below.
    stats.push_back(core::GetStats(app, paths, context.host, &context.stop.token()));
  }
  // Counts cut short by a stop signal are no answer.
  if (context.stop.caught() != 0) return report(interrupted(context.stop), o.json);
  core::Json all = core::Json::object();
  for (std::size_t i = 0; i < apps.size(); ++i) {
    // A note goes both to standard error and into the JSON as "note", so it is seen in either
    // mode.
    if (!stats[i].Note.empty()) warn(apps[i] + ": " + stats[i].Note);
    core::Json one = core::toJson(stats[i]);
    if (!stats[i].Note.empty()) one["note"] = stats[i].Note;
    // The JSON object is keyed by app name.
    all[apps[i]] = std::move(one);
  }
  if (o.json) {
    std::puts(core::writeJson(all).c_str());
  } else {
    printTable(apps, stats);
  }
  return kOk;
}

}  // namespace

Command addStatsCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<StatsOptions>();
  CLI::App* cmd =
      app.add_subcommand("stats", "Show how many conversations, files and bytes each app keeps here");
  cmd->add_option("--app", opts->app, "Only this app: claude or codex");
  cmd->add_flag("--json", opts->json, "Print one JSON object: app name -> statistics");
  return Command{cmd, [opts, &context] { return runStats(*opts, context); }};
}

}  // namespace cli
