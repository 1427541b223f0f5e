// ferrylog-cli inspect: what a pack holds, as the window shows it before an import.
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
#include "core/jobs/pack_conversations.h"
#include "core/pack/manifest.h"
#include "core/pack/pack_system.h"
#include "core/pack/zip_reader.h"

namespace cli {

namespace {

// The pack path is positional; an empty one is refused as a usage error in runPackSummary.
struct PackSummaryOptions {
  std::string pack;
  bool json = false;
};

// Keeps only each conversation's id, title and folder, in the order packConversations gives them.
core::OrderedJson conversationsJson(const std::vector<core::packConversation>& list) {
  core::OrderedJson out = core::OrderedJson::array();
  for (const core::packConversation& c : list)
    out.push_back({{"id", c.id}, {"title", c.title}, {"folder", c.folder}});
  return out;
}

// Opens the zip, summarizes its manifest, then lists its conversations; each step stops the
// command on failure, and only the last is given the stop token.
int runPackSummary(const PackSummaryOptions& o, const Context& context) {
  if (o.pack.empty()) return report(usageFailure(std::string(core::say("要查看哪个压缩包？ferrylog-cli inspect PACK"))), o.json);
  const std::string path = absolutePath(o.pack);
  auto pack = core::ZipReader::open(path, context.host);
  // The open error is wrapped with a lead-in so the message says the pack could not be opened; the
  // path is not part of this context.
  if (!pack) return report(failureOf(core::Error::wrap(std::string(core::say("无法打开压缩包：")), pack.error()), context.stop), o.json);
  auto summary = core::summarizePack(**pack);
  if (!summary) return report(failureOf(summary.error(), context.stop), o.json);
  auto conversations = core::packConversations(**pack, &context.stop.token());
  if (!conversations) return report(failureOf(conversations.error(), context.stop), o.json);
  if (o.json) {
    // The JSON document is the summary's object with a "conversations" member added.
    core::OrderedJson out = core::packSummaryJson(*summary);
    out["conversations"] = conversationsJson(*conversations);
    std::puts(core::writeJson(out).c_str());
    return kOk;
  }
  const core::PackSummary& s = *summary;
  using core::sayf;
  fmt::print("{}\n", sayf("压缩包：{}", path));
  const std::string_view system = core::packSystemLabel(s.System);
  // A missing app or machine is shown as "?", and the system label is added only when
  // packSystemLabel gives one.
  fmt::print("  {}\n", sayf("应用 {} · 来自 {}{} · 导出于 {}", s.App.empty() ? "?" : s.App,
                           s.Machine.empty() ? "?" : s.Machine, system.empty() ? "" : sayf("（{} 电脑）", system),
                           s.Created));
  fmt::print("  {}\n", sayf("{} 个对话 · {} 个项目文件夹 · {} 个其他产出文件 · 解开后 {}", s.Sessions, s.Folders,
                           s.Outputs, humanSize(s.Bytes)));
  for (const core::packConversation& c : *conversations)
    fmt::print("  {}  {}\n", c.title, c.folder.empty() ? "?" : c.folder);
  return kOk;
}

}  // namespace

// Registered as "inspect", the name people type, although the file and function say pack summary.
Command addPackSummaryCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<PackSummaryOptions>();
  CLI::App* cmd = app.add_subcommand("inspect", "Show what a pack holds");
  cmd->add_option("pack", opts->pack, "The pack (.zip)");
  cmd->add_flag("--json", opts->json, "Print the summary as one JSON object");
  return Command{cmd, [opts, &context] { return runPackSummary(*opts, context); }};
}

}  // namespace cli
