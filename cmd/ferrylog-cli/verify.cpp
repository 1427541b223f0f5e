// ferrylog-cli verify: whether what a pack carries is on this computer, whole, and listed by
// its app. Exits 0 when it all is, 1 when something differs (listed on standard output); like
// diff and cmp, a run that could not check (an unreadable pack or store) exits 2, the status of
// a usage error, so that it is never taken for a difference.
#include "core/base/words.h"
#include "core/jobs/verify.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "cmd/ferrylog-cli/terminal.h"
#include "core/base/json.h"
#include "core/stores/relocate.h"

namespace cli {

namespace {

// Exit statuses: kOk when the report is complete, 1 when something differs. When nothing could be
// checked, the status reuses kUsage.
constexpr int kDiffers = 1;
constexpr int kCouldNotCheck = kUsage;

struct VerifyOptions {
  std::string app;
  std::string pack;
  std::string target;
  bool json = false;
};

// Only the four difference statuses have a label; any other status gets an empty string.
std::string_view label(core::verifyStatus s) {
  switch (s) {
    case core::verifyStatus::missing:
      return core::say("缺失");
    case core::verifyStatus::incomplete:
      return core::say("不完整");
    case core::verifyStatus::differs:
      return core::say("内容不同");
    case core::verifyStatus::unreadable:
      return core::say("读不出");
    default:
      return "";
  }
}

// One line per entry that differs.
void printDifference(const core::verifyEntry& e) {
  // Entries that isDifference rejects print nothing, so the report lists differences only.
  if (!core::isDifference(e.status)) return;
  fmt::print("  {:<8} {}", label(e.status), e.name);
  if (!e.local.empty()) fmt::print(" -> {}", e.local);
  if (e.status == core::verifyStatus::incomplete) {
    fmt::print("{}", e.missingCounted
                         ? core::sayf("（{} 行里缺 {} 行，从第 {} 行起）", e.lines, e.missingLines, e.firstMissing)
                         : core::sayf("（{} 行里缺至少 {} 行，从第 {} 行起）", e.lines, e.missingLines, e.firstMissing));
  }
  if (!e.error.empty()) fmt::print("{}", core::sayf("（{}）", e.error));
  fmt::print("\n");
}

void printReport(const core::verifyReport& r) {
  // Every summary number comes from verifyCounts' object, read by key as int64.
  const core::OrderedJson counts = core::verifyCounts(r);
  const auto n = [&](const char* key) { return counts[key].get<std::int64_t>(); };
  using core::say;
  using core::sayf;
  fmt::print("{}\n  {}\n", sayf("核对：{}", r.pack), sayf("项目文件夹和其他文件：{}", r.target));
  fmt::print("  {}", sayf("{} 个对话：{} 个完整，{} 个不完整，{} 个缺失", n("conversations"), n("present"),
                         n("incomplete"), n("missing")));
  // The removed and forked clauses appear only when their counts are positive.
  if (n("removed") > 0) fmt::print("{}", sayf("，{} 个在这台电脑上删掉了（导入不会带回来）", n("removed")));
  if (n("forked") > 0) fmt::print("{}", sayf("，{} 个两边都有新内容（按另存的新对话核对）", n("forked")));
  // The unindexed count is printed only for apps other than Claude.
  if (r.app == core::kClaude) {
    fmt::print("{}\n", sayf("；{} 个没列在 Claude 桌面版里", n("unlisted")));
  } else {
    fmt::print("{}\n", sayf("；{} 个没列在 Codex 里，{} 个不在会话索引里", n("unlisted"), n("unindexed")));
  }
  fmt::print("  {}\n", sayf("{} 个文件：{} 个在原处，{} 个放在旁边（名字带“(导入)”），{} 个缺失，{} 个内容不同",
                           n("files"), n("filesPresent"), n("filesKept"), n("filesMissing"), n("filesDiffer")));
  // The heading for the differences appears only when the report is not complete.
  if (!r.complete()) fmt::print("{}\n", say("不一样的地方："));
  for (const core::verifyConversation& c : r.conversations) {
    for (const core::verifyEntry& e : c.entries) printDifference(e);
    if (c.listed == false) fmt::print("  {:<8} {}\n", say("没列出"), c.id);
    if (c.indexed == false) fmt::print("  {:<8} {}\n", say("不在索引"), c.id);
  }
  for (const core::verifyEntry& e : r.files) printDifference(e);
  for (const std::string& note : r.notes) fmt::print("{}\n", note);
  fmt::print("{}\n", r.complete() ? say("压缩包里的东西都在这台电脑上。")
                                  : say("有些东西不在这台电脑上，或者和压缩包里的不一样。"));
}

int runVerify(const VerifyOptions& o, const Context& context) {
  if (auto failure = appFailure("verify", o.app, true)) return report(*failure, o.json);
  // A missing pack is a usage error, reported before any request is built.
  if (o.pack.empty())
    return report(usageFailure(std::string(core::say("要核对哪个压缩包？ferrylog-cli verify --app APP PACK"))), o.json);
  core::verifyRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(context.host);
  request.pack = absolutePath(o.pack);
  std::optional<std::string> imported;
  // The target is resolved in order. An explicit --target wins. Next comes the folder this
  // computer's record of importing the pack names. Last comes SuggestTarget. guessed marks the
  // third case, which adds a note to the report.
  if (o.target.empty()) imported = core::importedTarget(context.host, o.app, request.paths, request.pack);
  const bool guessed = o.target.empty() && !imported;
  request.target = !o.target.empty() ? absolutePath(o.target)
                   : imported        ? *imported
                                     : core::SuggestTarget(context.host, o.app);
  request.cancel = &context.stop.token();
  // With --json the bar is disabled, so the progress readout stays off standard error.
  ProgressBar bar(!o.json, context.host);
  request.progress = bar.callback();
  auto checked = core::Verify(request, context.host);
  // finish() runs before anything is printed, so the report or failure starts on a fresh line.
  bar.finish();
  if (!checked) {
    Failure failure = packFailureOf(checked.error(), context.stop, request.pack, context.host);
    // Only the generic failure status is turned into 2. Any other status packFailureOf chose is
    // kept.
    if (failure.status == kFailure) failure.status = kCouldNotCheck;
    return report(failure, o.json);
  }
  if (guessed) {
    // The note goes first among the notes, so it is read before the others.
    checked->notes.insert(checked->notes.begin(),
                          core::sayf("这台电脑上没有这个压缩包的导入记录，所以核对的是导入默认的文件夹 {}"
                                     "；导入时选了别的文件夹，请用 --target 指明。",
                                     request.target));
  }
  if (o.json) {
    // The JSON is written to standard output piece by piece, then ended with a newline.
    core::writeVerifyJson(*checked,
                          [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    std::fputs("\n", stdout);
  } else {
    printReport(*checked);
  }
  return checked->complete() ? kOk : kDiffers;
}

}  // namespace

Command addVerifyCommand(CLI::App& app, const Context& context) {
  // A shared object lets the option storage outlive this function for the lambda run later.
  auto opts = std::make_shared<VerifyOptions>();
  CLI::App* cmd =
      app.add_subcommand("verify", "Check that a pack's conversations and files are on this computer");
  cmd->add_option("--app", opts->app, "claude or codex");
  cmd->add_option("pack", opts->pack, "The pack (.zip)");
  cmd->add_option("--target", opts->target,
                  "The folder the pack was imported into (default: the one its last import used)");
  cmd->add_flag("--json", opts->json, "Print the findings as one JSON object");
  return Command{cmd, [opts, &context] { return runVerify(*opts, context); }};
}

}  // namespace cli
