// The page's calls into the core: Stats, Conversations, Export, PickPack, ImportTo, Imports,
// UndoImport, UndoById and the move's calls, through the method table the window binds, on
// stores built on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/bound.h"
#include "core/base/files.h"
#include "core/codex/running_codex.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"
#include "fixtures/claude_store.h"
#include "fixtures/hand_zip.h"
#include "scripted_shell.h"
#include "support.h"

namespace {

using ferrylog::App;
using ferrylog::DialogKind;
using testing_support::ScriptedShell;
using testing_support::TempDir;

// A home with a Claude store of two conversations in one project, and the window's App.
struct ClaudeHome {
  TempDir t;
  std::string home = t / "home/ana";
  core::FakeHost host = testing_support::fakeHost(home);
  // Members are built in declaration order, so host exists from home before app takes it, and
  // methods below binds to an app that is already built.
  App app{{home + "/.claude", home + "/.codex"}, host};
  ScriptedShell shell;
  ferrylog::Methods methods = ferrylog::boundMethods(app);
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2);

  // Writes two transcripts of one line each into the same project folder, with code/app as their
  // working folder, which an export later counts as one folder; the Desktop exists so dialogs
  // default there.
  ClaudeHome() {
    fixtures::ClaudeStore store(home + "/.claude");
    testing_support::writeFile(home + "/code/app/main.py", "print('hi')\n");
    store.transcript("-home-ana-code-app", a, {fixtures::claudeLine(home + "/code/app", a, "build it")});
    store.transcript("-home-ana-code-app", b, {fixtures::claudeLine(home + "/code/app", b, "test it")});
    std::filesystem::create_directories(home + "/Desktop");
    app.startup(&shell);
  }

  // A failed call fails the test with its message, which gtest evaluates only on failure, and
  // yields a null Json so later checks fail on content instead of touching an empty result.
  core::Json call(const std::string& method, const core::Json& args) {
    core::Result<core::Json> r = methods.call(method, args);
    EXPECT_TRUE(r) << method << ": " << r.error().message();
    return r ? *r : core::Json();
  }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : shell.events()) names.push_back(e.name);
    return names;
  }
};

TEST(ShellCalls, OnlyTheExactNameCodexMeansCodex) {
  ClaudeHome s;
  struct Case {
    std::string name;
    std::string wantDir;
  };
  // Only the exact text codex picks the .codex store; other spellings, case variants and the empty
  // name all fall back to .claude.
  for (const Case& c : std::vector<Case>{{"codex", s.home + "/.codex"},
                                         {"claude", s.home + "/.claude"},
                                         {"Codex", s.home + "/.claude"},
                                         {"CODEX", s.home + "/.claude"},
                                         {"", s.home + "/.claude"}}) {
    const core::Json stats = s.call("Stats", {c.name});
    EXPECT_EQ(stats["dir"], c.wantDir) << "app name \"" << c.name << "\"";
  }
  const core::Json claude = s.call("Stats", {"claude"});
  // bytes is copied from the answer itself, so this comparison fixes the key set and the other
  // values, while the next line requires bytes to be positive.
  EXPECT_EQ(core::writeJson(claude), core::writeJson(core::Json{{"found", true},
                                                                {"dir", s.home + "/.claude"},
                                                                {"sessions", 2},
                                                                {"files", 2},
                                                                {"bytes", claude["bytes"]}}));
  EXPECT_GT(claude["bytes"].get<std::int64_t>(), 0);
}

TEST(ShellCalls, ConversationsIsAlwaysAJsonArray) {
  ClaudeHome s;
  const core::Json listed = s.call("Conversations", {"claude"});
  ASSERT_TRUE(listed.is_array());
  EXPECT_EQ(listed.size(), 2u);
  // No Codex store at all: an empty array, never null.
  EXPECT_EQ(core::writeJson(s.call("Conversations", {"codex"})), "[]");
  std::filesystem::remove_all(s.home + "/.claude");
  EXPECT_EQ(core::writeJson(s.call("Conversations", {"claude"})), "[]");
}

TEST(ShellCalls, OutcomeWritesEveryKey) {
  // writeJson writes keys in sorted order, so the busy outcome must carry all five keys, with
  // result null and path empty.
  EXPECT_EQ(core::writeJson(ferrylog::toJson(ferrylog::busyOutcome())),
            R"({"canceled":false,"code":"busy","error":"上一个任务还没完成","path":"","result":null})");
  // Only Path is set, yet the result object carries 26 keys: every field of the job result is
  // written, defaults included.
  ferrylog::Outcome done{.Result = core::JobResult{.Path = "/p.zip"}};
  const core::Json j = ferrylog::toJson(done);
  EXPECT_EQ(j.size(), 5u);
  EXPECT_EQ(j["result"].size(), 26u);
  EXPECT_EQ(j["result"]["path"], "/p.zip");
}

TEST(ShellCalls, ExportAsksWhereThenSendsStartedAndProgressAndReturnsTheResult) {
  ClaudeHome s;
  // The dialog answer lacks .zip, so the pack lands at mine.zip; two sessions in one project
  // folder give sessions 2 and folders 1.
  s.shell.answer(s.home + "/Desktop/mine");
  const core::Json outcome = s.call("Export", {"claude", nullptr});
  ASSERT_EQ(outcome["error"], "") << outcome;
  EXPECT_EQ(outcome["canceled"], false);
  EXPECT_EQ(outcome["code"], "");
  EXPECT_EQ(outcome["result"]["path"], s.home + "/Desktop/mine.zip");
  EXPECT_EQ(outcome["result"]["sessions"], 2);
  EXPECT_EQ(outcome["result"]["folders"], 1);
  EXPECT_TRUE(core::fileExists(s.home + "/Desktop/mine.zip"));
  EXPECT_FALSE(s.app.busy.load());

  const auto shown = s.shell.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, DialogKind::saveFile);
  EXPECT_EQ(shown[0].options.Title, "导出到哪里？");
  EXPECT_EQ(shown[0].options.DefaultDirectory, s.home + "/Desktop");
  EXPECT_EQ(shown[0].options.DefaultFilename, core::DefaultExportName("claude", s.host));
  ASSERT_EQ(shown[0].options.Filters.size(), 1u);
  EXPECT_EQ(shown[0].options.Filters[0].Pattern, "*.zip");

  const auto events = s.shell.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "started");
  // started names the job kind, here export, as its only argument.
  EXPECT_EQ(core::writeJson(events[0].args), R"(["export"])");
  EXPECT_EQ(events.back().name, "progress");
  EXPECT_EQ(events.back().args[0], events.back().args[1]);  // the last one reports the whole
}

TEST(ShellCalls, ExportPassesThePickedIdsThrough) {
  ClaudeHome s;
  struct Case {
    core::Json ids;
    int wantSessions;  // 0: nothing to pack, which the job reports as an error
  };
  // A list holding only b packs one conversation and null packs both, but an empty list is not
  // read as all: it packs nothing and comes back as an error.
  const std::vector<Case> cases = {{core::Json::array({s.b}), 1}, {nullptr, 2}, {core::Json::array(), 0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case writes its own pack, so earlier cases never collide.
    s.shell.answer(s.t / ("ids-" + std::to_string(i) + ".zip"));
    const core::Json outcome = s.call("Export", {"claude", cases[i].ids});
    if (cases[i].wantSessions == 0) {
      EXPECT_TRUE(outcome["result"].is_null()) << outcome;
      EXPECT_NE(outcome["error"], "");
    } else {
      ASSERT_EQ(outcome["error"], "") << cases[i].ids;
      EXPECT_EQ(outcome["result"]["sessions"], cases[i].wantSessions) << cases[i].ids;
    }
  }
}

TEST(ShellCalls, ZipIsAddedOnlyWhenTheLastElementLacksIt) {
  ClaudeHome s;
  std::filesystem::create_directories(s.t / "my.folder");
  struct Case {
    std::string chosen;
    std::string want;
  };
  // The extension test looks only at the last path element and ignores case: backup.ZIP is kept,
  // the dot in my.folder does not count, and notes.txt gets .zip appended rather than replaced.
  for (const Case& c : std::vector<Case>{{s.t / "backup.ZIP", s.t / "backup.ZIP"},
                                         {s.t / "backup", s.t / "backup.zip"},
                                         {s.t / "my.folder/backup", s.t / "my.folder/backup.zip"},
                                         {s.t / "notes.txt", s.t / "notes.txt.zip"}}) {
    s.shell.answer(c.chosen);
    const core::Json outcome = s.call("Export", {"claude", nullptr});
    EXPECT_EQ(outcome["result"]["path"], c.want) << c.chosen;
    EXPECT_TRUE(core::fileExists(c.want)) << c.want;
  }
}

TEST(ShellCalls, AnAddedZipNeverReplacesAFileTheDialogDidNotConfirm) {
  ClaudeHome s;
  testing_support::writeFile(s.t / "backup.zip", "an older pack");
  // The dialog confirmed backup, not backup.zip, so the job would replace a file nobody agreed to;
  // it refuses before started is sent, names the file and leaves the older content in place.
  s.shell.answer(s.t / "backup");
  const core::Json outcome = s.call("Export", {"claude", nullptr});
  EXPECT_TRUE(outcome["result"].is_null());
  EXPECT_NE(outcome["error"].get<std::string>().find("backup.zip"), std::string::npos) << outcome;
  EXPECT_EQ(testing_support::readFile(s.t / "backup.zip"), "an older pack");
  EXPECT_TRUE(s.eventNames().empty());
  EXPECT_FALSE(s.app.busy.load());

  // Picked in the dialog itself, the same file is replaced: the dialog asked first.
  s.shell.answer(s.t / "backup.zip");
  EXPECT_EQ(s.call("Export", {"claude", nullptr})["error"], "");
  EXPECT_NE(testing_support::readFile(s.t / "backup.zip"), "an older pack");
}

TEST(ShellCalls, ExportDialogCancelAndErrorEndTheCallAndFreeTheGuard) {
  ClaudeHome s;
  s.shell.answer(std::string());  // cancelled
  EXPECT_EQ(core::writeJson(s.call("Export", {"claude", nullptr})),
            R"({"canceled":true,"code":"","error":"","path":"","result":null})");
  // A dialog error maps to a fixed message rather than the portal's own text; neither this case
  // nor the cancel sends an event or keeps the guard.
  s.shell.answer(core::unexpected(core::Error("the portal went away")));
  EXPECT_EQ(core::writeJson(s.call("Export", {"claude", nullptr})),
            R"({"canceled":false,"code":"","error":"没能打开选择文件的窗口。请再试一次。","path":"","result":null})");
  EXPECT_TRUE(s.eventNames().empty());
  EXPECT_FALSE(s.app.busy.load());
}

TEST(ShellCalls, ASecondJobIsBusyAndLeavesTheRunningOneAlone) {
  ClaudeHome s;
  {
    // Holds the guard for this block the way a running job would.
    const ferrylog::JobGuard running = s.app.takeJob();
    ASSERT_TRUE(running);
    for (const auto& [method, args] : std::vector<std::pair<std::string, core::Json>>{
             {"Export", {"claude", nullptr}}, {"ImportTo", {"claude", s.t / "any.zip", s.t / "target"}}}) {
      // Both jobs return exactly the busy outcome, before any dialog or event.
      EXPECT_EQ(core::writeJson(s.call(method, args)),
                core::writeJson(ferrylog::toJson(ferrylog::busyOutcome())))
          << method;
    }
    EXPECT_TRUE(s.eventNames().empty());
    EXPECT_TRUE(s.app.busy.load());
    EXPECT_TRUE(s.shell.shown().empty());
    // Statistics and the list stay usable while a job runs.
    EXPECT_EQ(s.call("Stats", {"claude"})["sessions"], 2);
    EXPECT_EQ(s.call("Conversations", {"claude"}).size(), 2u);
  }
  // The block has ended and freed its guard, so the next Export runs.
  s.shell.answer(s.t / "after.zip");
  EXPECT_EQ(s.call("Export", {"claude", nullptr})["error"], "");
}

// The move and its undo wait for the guard like the other jobs; the list, the dialog and the
// dry run never take it.
TEST(ShellCalls, TheMoveAndItsUndoAreJobsItsPreviewIsNot) {
  ClaudeHome s;
  const std::string from = s.home + "/code/app";
  std::filesystem::create_directories(s.home + "/work");
  // The guard stays held for the whole test, so every call below that answers normally shows it
  // never takes the guard.
  const ferrylog::JobGuard running = s.app.takeJob();
  ASSERT_TRUE(running);
  // The move calls answer in their own shape of code, error and report, not the five-key outcome.
  const std::string busy = R"({"code":"busy","error":"上一个任务还没完成","report":null})";
  EXPECT_EQ(core::writeJson(s.call("MoveFolder", {from, s.home + "/work/app", false})), busy);
  EXPECT_EQ(core::writeJson(s.call("UndoMove", {s.home + "/.claude/backups/any", ""})), busy);
  EXPECT_TRUE(s.eventNames().empty());
  EXPECT_TRUE(core::dirExists(from));

  // The list finds one project folder holding both conversations, and its updated value equals
  // that of the first listed conversation.
  EXPECT_EQ(core::writeJson(s.call("MoveProjects", core::Json::array())),
            R"([{"claude":2,"codex":0,"exists":true,"folder":")" + from + R"(","updated":)" +
                core::writeJson(s.call("Conversations", {"claude"})[0]["updated"]) + "}]");
  // Still there, the folder goes into the one chosen; gone, the one chosen is where it is now.
  s.shell.answer(s.home + "/work");
  EXPECT_EQ(s.call("PickMoveTarget", {from}), s.home + "/work/app");
  s.shell.answer(s.home + "/work");
  EXPECT_EQ(s.call("PickMoveTarget", {s.home + "/gone/app"}), s.home + "/work");
  // No answer is scripted for this third dialog, which then counts as cancelled and yields an
  // empty string.
  EXPECT_EQ(s.call("PickMoveTarget", {from}), "");  // cancelled
  // The preview reports claude 2, codex 0 and folder true with no error; a target inside the
  // source is an error with no code, while a target that already exists, work itself, gets the
  // code exists.
  EXPECT_EQ(core::writeJson(s.call("PreviewMove", {from, s.home + "/work/app", false})),
            R"({"claude":2,"code":"","codex":0,"error":"","folder":true})");
  const core::Json inside = s.call("PreviewMove", {from, from + "/sub", false});
  EXPECT_EQ(inside["error"], "新位置在旧文件夹里面");
  EXPECT_EQ(inside["code"], "");
  EXPECT_EQ(s.call("PreviewMove", {from, s.home + "/work", false})["code"], "exists");
  // Neither the refused move nor the previews touched the source folder.
  EXPECT_TRUE(core::dirExists(from));
}

TEST(ShellCalls, AFailingExportSaysWhatHappenedInItsOwnWords) {
  ClaudeHome s;
  s.shell.answer(s.t / "no-such-folder/pack.zip");
  const core::Json outcome = s.call("Export", {"claude", nullptr});
  EXPECT_TRUE(outcome["result"].is_null());
  // Not the system's text about the temporary file the pack is written to.
  EXPECT_EQ(outcome["error"],
            "保存压缩包的文件夹已经不在了，可能被删掉、改了名或者所在的磁盘拔掉了。请重新导出，选一个还在的文件夹。");
  EXPECT_EQ(outcome["code"], "");
  // started was sent before the failure, so the page had shown its work view; the guard is still
  // freed.
  EXPECT_EQ(s.eventNames().front(), "started");
  EXPECT_FALSE(s.app.busy.load());
}

// PickPack: the pack the user chose, summarised, or why it cannot be imported here.
TEST(ShellCalls, PickPackSummarisesThePackOrSaysWhyNot) {
  ClaudeHome s;
  const std::string pack = s.t / "claude.zip";
  s.shell.answer(pack);
  // A real pack made by Export; empty.zip has a manifest but no session files, and junk.zip is not
  // a zip at all.
  ASSERT_EQ(s.call("Export", {"claude", nullptr})["error"], "");
  testing_support::writeFile(s.t / "junk.zip", "not a zip");
  const std::string empty = s.t / "empty.zip";
  testing_support::writeFile(empty, fixtures::handZip({{"ferrylog.json", R"({"version":2,"machine":"m"})"},
                                                      {"notes/readme.txt", "nothing\n"}}));

  s.shell.answer(pack);
  const core::Json plan = s.call("PickPack", {"claude"});
  EXPECT_EQ(plan["canceled"], false);
  EXPECT_EQ(plan["error"], "");
  EXPECT_EQ(plan["zip"], pack);
  EXPECT_EQ(plan["pack"]["app"], "claude");
  EXPECT_EQ(plan["pack"]["sessions"], 2);
  // The suggested import target is a fixed folder name under the fake home.
  EXPECT_EQ(plan["target"], s.home + "/Claude 对话迁移");
  const auto shown = s.shell.shown().back();
  EXPECT_EQ(shown.kind, DialogKind::openFile);
  EXPECT_EQ(shown.options.Title, "选择要导入的聊天记录压缩包");

  struct Case {
    std::string app;
    core::Result<std::string> answer;
    std::string want;  // the whole plan, keys sorted
  };
  // Each case scripts one dialog answer: a pack from the other app for the codex card, a cancel, a
  // broken dialog, and a pack without sessions; every failed plan keeps all five keys, with pack
  // null and target and zip empty.
  const std::vector<Case> cases = {
      {"codex", pack,
       R"({"canceled":false,"error":"这个压缩包是从 Claude 导出的，请回到首页选对应的卡片。","pack":null,"target":"","zip":""})"},
      {"claude", std::string(), R"({"canceled":true,"error":"","pack":null,"target":"","zip":""})"},
      {"claude", core::unexpected(core::Error("the portal went away")),
       R"({"canceled":false,"error":"没能打开选择文件的窗口。请再试一次。","pack":null,"target":"","zip":""})"},
      // Refused here, before the user picks a folder for what it would not import anyway.
      {"claude", empty,
       R"({"canceled":false,"error":"这个压缩包里没有 Claude 的聊天记录，没有可以导入的内容。请选一个用渡帆导出的压缩包。","pack":null,"target":"","zip":""})"},
  };
  for (const Case& c : cases) {
    s.shell.answer(c.answer);
    EXPECT_EQ(core::writeJson(s.call("PickPack", {c.app})), c.want) << c.app;
  }
  s.shell.answer(s.t / "junk.zip");
  const core::Json junk = s.call("PickPack", {"claude"});
  EXPECT_TRUE(junk["pack"].is_null());
  // The junk file gets a fixed prefix followed by the reader's own text, so only the start is
  // checked.
  EXPECT_TRUE(junk["error"].get<std::string>().starts_with("无法打开压缩包：")) << junk["error"];
  // Reading a pack never takes the job guard.
  EXPECT_FALSE(s.app.busy.load());
}

// ImportTo: the job's result, or the code the page reacts to.

// While it lives, the running check finds a Codex on every home.
class CodexSeenRunning {
 public:
  // Swaps the global running check for one that always reports a single process and keeps the old
  // one to put back; the class cannot be copied, so the restore runs exactly once.
  CodexSeenRunning() : saved_(core::runningCodexCheck) {
    core::runningCodexCheck = [](const std::string&,
                                 const core::Host&) -> core::Result<std::vector<std::string>> {
      return std::vector<std::string>{"codex (pid 4242: codex)"};
    };
  }
  ~CodexSeenRunning() { core::runningCodexCheck = saved_; }
  CodexSeenRunning(const CodexSeenRunning&) = delete;
  CodexSeenRunning& operator=(const CodexSeenRunning&) = delete;

 private:
  core::runningCheck saved_;
};

TEST(ShellCalls, ImportToSendsStartedAndProgressAndReturnsTheResult) {
  ClaudeHome s;
  const std::string pack = s.t / "claude.zip";
  s.shell.answer(pack);
  ASSERT_EQ(s.call("Export", {"claude", nullptr})["error"], "");
  // Counting from here skips the events the export already sent.
  const std::size_t before = s.shell.events().size();

  const std::string target = s.t / "moved";
  const core::Json outcome = s.call("ImportTo", {"claude", pack, target});
  ASSERT_EQ(outcome["error"], "") << outcome;
  EXPECT_EQ(outcome["code"], "");
  EXPECT_EQ(outcome["path"], "");
  EXPECT_EQ(outcome["result"]["sessions"], 2);
  EXPECT_EQ(outcome["result"]["target"], target);
  EXPECT_GT(outcome["result"]["added"].get<std::int64_t>(), 0);
  EXPECT_FALSE(s.app.busy.load());
  EXPECT_EQ(s.shell.shown().size(), 1u) << "the import asks nothing";

  const auto events = s.shell.events();
  // The import sends its own started, with import as the argument, and ends with a progress whose
  // done equals its total.
  ASSERT_GE(events.size(), before + 2);
  EXPECT_EQ(events[before].name, "started");
  EXPECT_EQ(core::writeJson(events[before].args), R"(["import"])");
  EXPECT_EQ(events.back().name, "progress");
  EXPECT_EQ(events.back().args[0], events.back().args[1]);
}

TEST(ShellCalls, ImportsListsEachImportAndUndoByIdTakesBackThatOne) {
  ClaudeHome s;
  EXPECT_EQ(s.call("Imports", {"claude"}), core::Json::array());
  const std::string pack = s.t / "claude.zip";
  s.shell.answer(pack);
  ASSERT_EQ(s.call("Export", {"claude", nullptr})["error"], "");
  const std::string target = s.t / "moved";
  ASSERT_EQ(s.call("ImportTo", {"claude", pack, target})["error"], "");
  const core::Json listed = s.call("Imports", {"claude"});
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["state"], "done");
  EXPECT_EQ(listed[0]["pack"], pack);
  EXPECT_EQ(listed[0]["target"], target);
  EXPECT_EQ(s.call("Imports", {"codex"}), core::Json::array());

  // An empty id and an id that matches no import both fail with fixed messages, the second naming
  // the id.
  EXPECT_EQ(s.call("UndoById", {"claude", ""})["error"], "没有指明要撤销哪一次导入");
  EXPECT_EQ(s.call("UndoById", {"claude", "20000101-000000"})["error"], "找不到这次导入：20000101-000000");
  // Undoing by the listed id reports that one id, removes the target folder and turns the entry's
  // state to undone.
  const core::Json undone = s.call("UndoById", {"claude", listed[0]["id"]});
  ASSERT_EQ(undone["error"], "") << undone;
  EXPECT_EQ(undone["report"]["imports"], core::Json::array({listed[0]["id"]}));
  EXPECT_FALSE(core::fileExists(target));
  EXPECT_EQ(s.call("Imports", {"claude"})[0]["state"], "undone");
  EXPECT_FALSE(s.app.busy.load());
}

TEST(ShellCalls, UndoImportTakesBackTheImportThePageShowed) {
  ClaudeHome s;
  const std::string pack = s.t / "claude.zip";
  s.shell.answer(pack);
  ASSERT_EQ(s.call("Export", {"claude", nullptr})["error"], "");
  const std::string target = s.t / "moved";
  ASSERT_EQ(s.call("ImportTo", {"claude", pack, target})["error"], "");
  {
    // While the running check reports a process, an undo for the codex store is refused with code
    // codex-running and that process text, before any event.
    const CodexSeenRunning running;
    const std::size_t before = s.shell.events().size();
    EXPECT_EQ(core::writeJson(s.call("UndoImport", {"codex", pack, target})),
              R"x({"code":"codex-running","error":"codex (pid 4242: codex)","report":null})x");
    // Refused before it started: no work view to flash.
    EXPECT_EQ(s.shell.events().size(), before);
  }
  // A target with no recorded import has nothing to undo.
  EXPECT_EQ(s.call("UndoImport", {"claude", pack, s.t / "elsewhere"})["error"], "没有可以撤销的导入");
  // Setting busy directly is enough: UndoImport reads the same flag the guard sets.
  s.app.busy.store(true);
  EXPECT_EQ(s.call("UndoImport", {"claude", pack, target})["code"], "busy");
  s.app.busy.store(false);

  const std::size_t before = s.shell.events().size();
  const core::Json undone = s.call("UndoImport", {"claude", pack, target});
  ASSERT_EQ(undone["error"], "") << undone;
  EXPECT_EQ(undone["code"], "");
  EXPECT_EQ(undone["report"]["target"], target);
  EXPECT_EQ(undone["report"]["kept"], core::Json::array());
  EXPECT_GT(undone["report"]["removed"].size(), 0u);
  EXPECT_FALSE(core::fileExists(target));
  EXPECT_FALSE(s.app.busy.load());
  // A successful undo sends exactly one event, started with undo as its argument, and no progress;
  // repeating it finds nothing left.
  ASSERT_EQ(s.shell.events().size(), before + 1);
  EXPECT_EQ(core::writeJson(s.shell.events().back().args), R"(["undo"])");
  EXPECT_EQ(s.call("UndoImport", {"claude", pack, target})["error"], "没有可以撤销的导入");
}

TEST(ShellCalls, ImportToTurnsTheJobsRefusalsIntoCodes) {
  ClaudeHome s;
  const std::string codexPack = s.t / "codex.zip";
  // A hand-built pack whose manifest names the codex app, holding one session file.
  testing_support::writeFile(codexPack, fixtures::handZip({{"ferrylog.json", R"({"version":2,"app":"codex"})"},
                                                          {"codex/sessions/x.jsonl", "{}\n"}}));
  const CodexSeenRunning running;
  struct Case {
    std::string app, pack, target;
    std::string want;  // the whole outcome, keys sorted; else the error
    bool started = true;  // whether the job started before it was refused
  };
  const std::string target = s.t / "target";
  // The running check is faked for the whole test, but only the codex case is stopped by it,
  // before the job starts and with the pack path kept so the page stays put; the other three start
  // the job and are refused inside it: the wrong app, a missing pack and an empty target.
  const std::vector<Case> cases = {
      // Found before the job starts: the page stays where it is, told which process runs.
      {"codex", codexPack, target,
       R"x({"canceled":false,"code":"codex-running","error":"codex (pid 4242: codex)","path":")x" + codexPack +
           R"(","result":null})",
       false},
      {"claude", codexPack, target,
       R"({"canceled":false,"code":"wrong-app","error":"这个压缩包里没有 Claude 的聊天记录","path":"","result":null})"},
      {"claude", s.t / "missing.zip", target,
       "要用的文件或文件夹不见了，可能被移走或删掉了。请确认压缩包和存放的文件夹都还在，再试一次。"},
      {"claude", codexPack, "", "没有选择存放项目文件的文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app + " " + c.pack + " -> " + c.target);
    const std::size_t before = s.shell.events().size();
    const core::Json outcome = s.call("ImportTo", {c.app, c.pack, c.target});
    if (c.want.starts_with("{")) {
      EXPECT_EQ(core::writeJson(outcome), c.want);
    } else {
      EXPECT_EQ(outcome["error"], c.want);
      // Refusals without a code leave code empty and carry only the message.
      EXPECT_EQ(outcome["code"], "");
    }
    EXPECT_TRUE(outcome["result"].is_null());
    // Sent even though the job fails at once: the page is already waiting on the work view.
    const auto events = s.shell.events();
    // Exactly one started event when the job began, and none when it was refused before that.
    ASSERT_EQ(events.size(), before + (c.started ? 1 : 0));
    if (c.started) {
      EXPECT_EQ(core::writeJson(events.back().args), R"(["import"])");
    }
    EXPECT_FALSE(s.app.busy.load());
    // No refusal created the target folder.
    EXPECT_FALSE(core::fileExists(target));
  }
}

TEST(ShellCalls, ImportFailureStripsTheWrongAppSentinelOnce) {
  using core::ErrorKind;
  struct Case {
    core::Error error;
    std::string want;  // the whole outcome, keys sorted
  };
  // The kind decides the code, not the text. With wrong_app a leading "wrong app: ", with its
  // space, is stripped once, so a doubled prefix keeps one and "wrong app:x" keeps all, and a
  // prefix behind wrap's text stays. codex_running keeps the pack path with no message, io gives a
  // fixed message and an empty code despite its text, busy keeps the wrapped text, and canceled
  // gives code canceled with canceled false.
  const std::vector<Case> cases = {
      {core::Error("wrong app: 没有 Claude 的记录", ErrorKind::wrong_app),
       R"({"canceled":false,"code":"wrong-app","error":"没有 Claude 的记录","path":"","result":null})"},
      {core::Error("wrong app: wrong app: x", ErrorKind::wrong_app),
       R"({"canceled":false,"code":"wrong-app","error":"wrong app: x","path":"","result":null})"},
      {core::Error("wrong app:x", ErrorKind::wrong_app),
       R"({"canceled":false,"code":"wrong-app","error":"wrong app:x","path":"","result":null})"},
      {core::Error::wrap("pack.zip: ", core::Error("wrong app: x", ErrorKind::wrong_app)),
       R"({"canceled":false,"code":"wrong-app","error":"pack.zip: wrong app: x","path":"","result":null})"},
      {core::Error::wrap("import: ",
                         core::Error("codex is running: codex (pid 1)", ErrorKind::codex_running)),
       R"({"canceled":false,"code":"codex-running","error":"","path":"/p/pack.zip","result":null})"},
      {core::Error("wrong app: x", ErrorKind::io),
       R"({"canceled":false,"code":"","error":"读写文件时出了错，导入没有做完。请再试一次。","path":"","result":null})"},
      {core::Error::wrap("import: ",
                         core::Error("另一个导入或撤销正在使用 /t，请等它结束后再试", ErrorKind::busy)),
       R"({"canceled":false,"code":"busy","error":"import: 另一个导入或撤销正在使用 /t，请等它结束后再试","path":"","result":null})"},
      {core::Error::wrap("x.jsonl: ", core::Error("已取消", ErrorKind::canceled)),
       R"({"canceled":false,"code":"canceled","error":"","path":"","result":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::writeJson(ferrylog::toJson(ferrylog::importFailure(c.error, "/p/pack.zip"))), c.want)
        << c.error.message();
  }
}

}  // namespace
