// ferrylog-cli import: puts a pack's conversations, project folders and files on this computer.
#include "core/jobs/import.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "cmd/ferrylog-cli/terminal.h"
#include "core/base/json.h"
#include "core/base/words.h"
#include "core/stores/relocate.h"

namespace cli {

namespace {

// Filled in by CLI11 when the arguments are parsed, and read only afterwards, by runImport. An
// empty target means a suggested folder is used.
struct ImportOptions {
  std::string app;
  std::string pack;
  std::string target;
  bool dryRun = false;
  bool json = false;
};

// The notes the window shows under a finished import.
void printSummary(const core::JobResult& r) {
  using core::sayf;
  fmt::print("{}\n", sayf("导入完成：{}", r.Path));
  fmt::print("  {}", sayf("{} 个对话 · 新增 {} · 更新 {} · 跳过 {}", r.Sessions, r.Added, r.Updated, r.Skipped));
  // Forked and removed counts are added to the line only when nonzero, so an ordinary import keeps
  // the short four-count line.
  if (r.Forked > 0) fmt::print("{}", sayf(" · 另存为新对话 {}", r.Forked));
  if (r.Removed > 0) fmt::print("{}", sayf(" · {} 个在这台电脑上删掉的对话没有导入", r.Removed));
  fmt::print("\n  {}\n", sayf("项目文件夹和其他文件放在：{}（{} 个文件，{}）", r.Target, r.FolderFiles,
                               humanSize(r.Bytes)));
  if (r.Kept > 0) fmt::print("  {}\n", sayf("{} 个文件和已有的不一样，压缩包里的放在旁边，名字带“(导入)”", r.Kept));
  // The backup folder is named only when entries were replaced and the job recorded where their
  // old copies went.
  if (r.Updated > 0 && !r.BackupDir.empty()) fmt::print("  {}\n", sayf("被替换的文件备份在：{}", r.BackupDir));
  if (!r.Note.empty()) fmt::print("{}\n", r.Note);
}

// An entry's fate as the dry run's lines name it (its JSON keeps the fixed English words).
std::string_view actionWord(std::string_view action) {
  using core::say;
  if (action == "add") return say("新增");
  if (action == "keep") return say("放在旁边");
  if (action == "update") return say("更新");
  if (action == "fork") return say("另存为新对话");
  if (action == "repair") return say("重新写");
  if (action == "removed") return say("不导入");
  // Any action not named above, including one this function does not know, is shown as skipped;
  // "record" and "none" never reach here because entry drops them.
  return say("跳过");
}

// The dry run as lines, each entry's fate as it is decided, then the folders and the counts.
class previewLines final : public core::previewSink {
 public:
  // The line view prints each fate as it is decided, so plan entries are ignored; only the plan's
  // folders are kept, to be printed after the fates.
  void planEntry(const core::OrderedJson&) override {}
  void planRest(const core::OrderedJson& rest) override { folders_ = rest["folders"]; }
  void entry(const core::OrderedJson& e) override {
    const std::string action = e["action"].get<std::string>();
    // These fates produce no line at all.
    if (action == "record" || action == "none") return;
    fmt::print("{}  {}", actionWord(action), e["name"].get<std::string>());
    // The destination and the reason are optional: each is printed only when its string is
    // non-empty.
    if (!e["dest"].get<std::string>().empty()) fmt::print(" -> {}", e["dest"].get<std::string>());
    if (!e["why"].get<std::string>().empty()) fmt::print("{}", core::sayf("（{}）", e["why"].get<std::string>()));
    fmt::print("\n");
  }
  void result(const core::OrderedJson& r) override {
    for (const auto& f : folders_) {
      // Each folder is a pair, printed as first -> second after a padded label.
      fmt::print("{:<8} {} -> {}\n", core::say("文件夹"), f[0].get<std::string>(), f[1].get<std::string>());
    }
    fmt::print("{}\n", core::sayf("试运行，什么都没有写：会新增 {}，更新 {}，放在旁边 {}，另存为新对话 {}，跳过 {}",
                                   r["added"].get<std::int64_t>(), r["updated"].get<std::int64_t>(),
                                   r["kept"].get<std::int64_t>(), r["forked"].get<std::int64_t>(),
                                   r["skipped"].get<std::int64_t>()));
  }

 private:
  core::OrderedJson folders_;
};

// The dry run as one JSON object {"plan","entries","result"}, written a member at a time.
class previewJson final : public core::previewSink {
 public:
  // Calls must come in the order planEntry*, planRest, entry*, result. For example, one plan entry
  // P, rest {"folders":[]}, one fate F and counts C write
  // {"plan":{"entries":[P],"folders":[]},"entries":[F],"result":C}.
  void planEntry(const core::OrderedJson& line) override { item(R"({"plan":{"entries":[)", line); }
  void planRest(const core::OrderedJson& rest) override {
    // rest's members follow "entries" in the plan object, which rest's own brace closes.
    const std::string members = core::writeJson(rest);
    // first_ still true means no plan entry was written, so the empty entries array is written
    // here; otherwise the open array is closed.
    std::fputs(first_ ? R"({"plan":{"entries":[],)" : "],", stdout);
    // Skipping rest's leading brace splices its members into the plan object, and rest's closing
    // brace closes that object.
    std::fputs(members.c_str() + 1, stdout);
    // Reset so that the first fate opens the top-level "entries" array.
    first_ = true;
  }
  void entry(const core::OrderedJson& fate) override { item(R"(,"entries":[)", fate); }
  void result(const core::OrderedJson& counts) override {
    // As in planRest, an entries array that no fate opened is written empty; the final brace
    // closes the object opened by the first plan call.
    std::fputs(first_ ? R"(,"entries":[],"result":)" : R"(],"result":)", stdout);
    std::fputs(core::writeJson(counts).c_str(), stdout);
    std::fputs("}\n", stdout);
  }

 private:
  // One member of an array, opened by open when it is the first.
  void item(const char* open, const core::OrderedJson& value) {
    // The first member also writes the text that opens its array; later ones are only separated by
    // a comma.
    std::fputs(first_ ? open : ",", stdout);
    std::fputs(core::writeJson(value).c_str(), stdout);
    first_ = false;
  }
  bool first_ = true;
};

// Checks the app (required here) and the pack, turns the paths into absolute ones and hands the
// stop token to the core; a dry run previews through a sink, a real run shows progress.
int runImport(const ImportOptions& o, const Context& context) {
  if (auto failure = appFailure("import", o.app, true)) return report(*failure, o.json);
  if (o.pack.empty())
    return report(usageFailure(std::string(core::say("要导入哪个压缩包？ferrylog-cli import --app APP PACK"))), o.json);
  core::importRequest request;
  request.app = o.app;
  request.paths = core::DefaultPaths(context.host);
  request.pack = absolutePath(o.pack);
  // An empty --target falls back to the folder SuggestTarget picks for this app; either way the
  // result is made absolute.
  request.target = absolutePath(o.target.empty() ? core::SuggestTarget(context.host, o.app) : o.target);
  request.cancel = &context.stop.token();

  if (o.dryRun) {
    previewLines lines;
    previewJson json;
    // Both sinks are built, but only the one matching --json receives the preview.
    core::previewSink& out = o.json ? static_cast<core::previewSink&>(json) : lines;
    if (core::Status s = core::PreviewImport(request, context.host, out); !s)
      return report(packFailureOf(s.error(), context.stop, request.pack, context.host), o.json);
    return kOk;
  }
  // The bar is off with --json, so that standard output holds nothing but the one JSON document.
  ProgressBar bar(!o.json, context.host);
  request.progress = bar.callback();
  auto result = core::Import(request, context.host);
  // Finished before either the failure or the summary is printed, so neither is written into the
  // bar's line.
  bar.finish();
  // packFailureOf turns a cancellation into an interruption and, for a pack of the other app, says
  // which --app it takes.
  if (!result) return report(packFailureOf(result.error(), context.stop, request.pack, context.host), o.json);
  printJobResult(*result, o.json, printSummary);
  return kOk;
}

}  // namespace

// The options live in a shared_ptr owned by the run lambda, so CLI11's bound fields stay valid
// until the command runs; context is captured by reference and must outlive the Command.
Command addImportCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand("import", "Put a pack's conversations and folders on this computer");
  cmd->add_option("--app", opts->app, "claude or codex");
  cmd->add_option("pack", opts->pack, "The pack (.zip)");
  cmd->add_option("--target", opts->target,
                  "The folder for the project folders and files (default: a new folder in your home)");
  cmd->add_flag("--dry-run", opts->dryRun, "Tell what the import would do; write nothing");
  cmd->add_flag("--json", opts->json, "Print the result (or, with --dry-run, the plan) as one JSON object");
  return Command{cmd, [opts, &context] { return runImport(*opts, context); }};
}

}  // namespace cli
