// ferrylog-cli stats: how many conversations, files and bytes this computer holds per app.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/terminal.h"
#include "core/base/json.h"
#include "core/jobs/catalogue.h"

namespace cli {

namespace {

struct StatsOptions {
  std::string app;
  bool json = false;
};

int runStats(const StatsOptions& o, const core::Host& host) {
  const core::Paths paths = core::DefaultPaths(host);
  std::vector<std::string> apps = {std::string(core::kClaude), std::string(core::kCodex)};
  if (!o.app.empty()) apps = {o.app};
  core::Json all = core::Json::object();
  for (const std::string& app : apps) all[app] = core::toJson(core::GetStats(app, paths, host));
  if (o.json) {
    std::puts(core::writeJson(all).c_str());
    return kOk;
  }
  fmt::print("{:<8} {:>9} {:>7} {:>10}  {}\n", "app", "sessions", "files", "size", "store");
  for (const std::string& app : apps) {
    const core::Json& s = all[app];
    const std::string dir = s["dir"].get<std::string>();
    if (!s["found"].get<bool>()) {
      fmt::print("{:<8} {:>9} {:>7} {:>10}  {} (not found)\n", app, "-", "-", "-", dir);
      continue;
    }
    fmt::print("{:<8} {:>9} {:>7} {:>10}  {}\n", app, s["sessions"].get<std::int64_t>(),
               s["files"].get<std::int64_t>(), humanSize(s["bytes"].get<std::int64_t>()), dir);
  }
  return kOk;
}

}  // namespace

void addStatsCommand(CLI::App& app, const core::Host& host, int& exitStatus) {
  auto opts = std::make_shared<StatsOptions>();
  CLI::App* cmd =
      app.add_subcommand("stats", "Show how many conversations, files and bytes each app keeps here");
  cmd->add_option("--app", opts->app, "Only this app")->check(CLI::IsMember({"claude", "codex"}));
  cmd->add_flag("--json", opts->json, "Print one JSON object: app name -> statistics");
  cmd->callback([opts, &host, &exitStatus] { exitStatus = runStats(*opts, host); });
}

}  // namespace cli
