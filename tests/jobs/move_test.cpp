// Moving a project folder with its Claude conversations: what moves and where, what stays, the
// dry run, the refusals and the undo.
#include "core/jobs/move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/jobs/extract.h"
#include "core/jobs/move_records.h"
#include "core/jobs/undo.h"
#include "core/jobs/undo_executor.h"
#include "fixtures/claude_store.h"
#include "jobs/claude_move.h"
#include "jobs/failing_ops.h"
#include "support.h"

namespace {

using testing_support::projectOf;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::tree;
using testing_support::writeFile;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A Claude store with conversations in ~/code/app, in ~/code/app/sub and in the sibling
// ~/code/app2, the per-folder settings of .claude.json and the typed prompts of history.jsonl.
struct MoveStore {
  TempDir t;
  std::string home = t / "home";
  core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeStore store{home + "/.claude"};
  std::string app = home + "/code/app", sibling = home + "/code/app2";
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2), c = fixtures::uuid(3);
  std::string recordA, recordC;

  MoveStore() {
    writeFile(app + "/main.py", "print('hi')\n");
    writeFile(app + "/sub/x.py", "x\n");
    writeFile(sibling + "/y.py", "y\n");
    // Claude Code names the conversation's memory folder in the prompt it keeps, in full and
    // from "~".
    const std::string memory = "/.claude/projects/" + projectOf(app) + "/memory/";
    store.transcript(projectOf(app), a,
                     {fixtures::claudeLine(app, a, "memory in " + home + memory + " and ~" + memory),
                      fixtures::writeToolLine(app + "/main.py")});
    store.file(projectOf(app) + "/" + a + "/subagents/agent-1.jsonl", fixtures::claudeLine(app, a) + "\n");
    store.transcript(projectOf(app + "/sub"), b, {fixtures::claudeLine(app + "/sub", b)});
    store.transcript(projectOf(sibling), c, {fixtures::claudeLine(sibling, c), fixtures::writeToolLine(sibling + "/y.py")});
    core::OrderedJson config;
    config["numStartups"] = 3;
    config["projects"][app] = {{"allowedTools", {"Bash"}}};
    config["projects"][sibling] = {{"hasTrustDialogAccepted", true}};
    writeFile(home + "/.claude.json", core::writeJsonIndented(config));
    // The desktop application lists a and c under the folders their records name.
    fixtures::ClaudeAppRecords records{fixtures::linuxAppRoot(home)};
    recordA = records.session("acct", "inner", {.cliSessionId = a, .cwd = app, .title = "a"});
    recordC = records.session("acct", "inner", {.cliSessionId = c, .cwd = sibling, .title = "c"});
    writeFile(home + "/.claude/history.jsonl", R"({"display":"fix it","project":")" + app + "\"}\n" +
                                                    R"({"display":"and this","project":")" + sibling + "\"}\n");
  }

  core::moveRequest request(const std::string& to) const {
    core::moveRequest r;
    r.app = "claude";
    r.paths = {home + "/.claude", home + "/.codex"};
    r.from = app;
    r.to = to;
    return r;
  }

  // Undoes the last move of the Claude store.
  core::Result<core::undoReport> undo() const {
    core::undoRequest u;
    u.app = "claude";
    u.paths = request(app).paths;
    return core::Undo(u, host);
  }

  std::string transcript(const std::string& cwd, const std::string& id) const {
    return store.projects() + "/" + projectOf(cwd) + "/" + id + ".jsonl";
  }

  // Everything below home but the move's journals and backups.
  std::map<std::string, std::string> state() const {
    auto all = tree(home);
    std::erase_if(all, [](const auto& kv) { return core::text::hasPrefix(kv.first, ".claude/ferrylog-backup/"); });
    return all;
  }
};

struct MoveCase {
  std::string name;
  std::string to;                                 // below home
  std::function<void(MoveStore&)> prepare = {};  // after the store is made
  bool dryRun = false;
  bool undo = false;
};

TEST(MoveTest, ConversationsFollowTheFolder) {
  const std::string deepParent = "work/" + std::string(100, 'd') + "/" + std::string(100, 'e');
  const std::vector<MoveCase> cases = {
      {"nested folders, the sibling untouched", "work/app"},
      {"names over 200 characters", deepParent + "/app",
       [deepParent](MoveStore& s) { std::filesystem::create_directories(s.home + "/" + deepParent); }},
      // Claude Code names project folders after the physical path of the folder it runs in.
      {"a new place reached through a link", "linked/app",
       [](MoveStore& s) {
         std::filesystem::create_directories(s.home + "/real");
         std::filesystem::create_directory_symlink(s.home + "/real", s.home + "/linked");
       }},
      {"the folder moved already, its new place with conversations", "work/app",
       [](MoveStore& s) {
         std::filesystem::create_directories(s.home + "/work");
         std::filesystem::rename(s.app, s.home + "/work/app");
         const std::string to = s.home + "/work/app";
         s.store.transcript(projectOf(to), fixtures::uuid(4), {fixtures::claudeLine(to, fixtures::uuid(4))});
       }},
      {"dry run", "work/app", {}, true},
      {"undone", "work/app", {}, false, true},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    MoveStore s;
    std::filesystem::create_directories(s.home + "/work");
    if (c.prepare) c.prepare(s);
    const std::string to = s.home + "/" + c.to;
    const auto before = s.state();
    core::moveRequest r = s.request(to);
    r.dryRun = c.dryRun;
    auto done = core::Move(r, s.host);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->conversations, 2u);
    if (c.dryRun) {
      EXPECT_EQ(s.state(), before);
      EXPECT_FALSE(std::filesystem::exists(s.home + "/.claude/ferrylog-backup"));
      EXPECT_FALSE(done->steps.empty());
      continue;
    }
    if (c.undo) {
      auto undone = s.undo();
      ASSERT_TRUE(undone) << undone.error().message();
      EXPECT_EQ(s.state(), before);
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(s.app));
    EXPECT_EQ(readFile(to + "/main.py"), "print('hi')\n");
    for (const auto& [id, rest] : {std::pair{s.a, std::string()}, std::pair{s.b, std::string("/sub")}}) {
      const std::string moved = s.transcript(to + rest, id);
      const std::string text = readFile(moved);
      EXPECT_TRUE(contains(text, "\"cwd\":\"" + to + rest + "\"")) << moved;
      EXPECT_FALSE(contains(text, s.app)) << moved;
      EXPECT_FALSE(contains(text, projectOf(s.app) + "/")) << moved;
      if (id == s.a) {
        EXPECT_TRUE(contains(text, "~/.claude/projects/" + projectOf(to) + "/memory/")) << moved;
      }
      EXPECT_FALSE(std::filesystem::exists(s.transcript(s.app + rest, id)));
    }
    const auto agent = std::filesystem::path(s.transcript(to, s.a)).parent_path() / s.a / "subagents/agent-1.jsonl";
    EXPECT_TRUE(contains(readFile(agent.string()), "\"cwd\":\"" + to + "\""));
    // What the new project folder held stays as it was.
    for (const auto& [path, content] : before) {
      if (contains(path, projectOf(to) + "/")) {
        EXPECT_EQ(readFile(s.home + "/" + path), content) << path;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(s.store.projects() + "/" + projectOf(s.app)));
    EXPECT_TRUE(contains(readFile(s.recordA), "\"cwd\":\"" + to + "\""));
    EXPECT_FALSE(contains(readFile(s.recordA), s.app + "\""));
    EXPECT_EQ(readFile(s.recordC), before.at(s.recordC.substr(s.home.size() + 1)));
    // The sibling whose name begins like the folder's keeps every byte.
    for (const auto& [path, content] : before) {
      if (contains(path, projectOf(s.sibling))) {
        EXPECT_EQ(readFile(s.home + "/" + path), content) << path;
      }
    }
    const auto config = core::parseJson(readFile(s.home + "/.claude.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["numStartups"], 3);
    EXPECT_EQ((*config)["projects"][to]["allowedTools"], core::Json({"Bash"}));
    EXPECT_TRUE((*config)["projects"][s.sibling]["hasTrustDialogAccepted"]);
    EXPECT_FALSE((*config)["projects"].contains(s.app));
    EXPECT_EQ(readFile(s.home + "/.claude/history.jsonl"), R"({"display":"fix it","project":")" + to + "\"}\n" +
                                                              R"({"display":"and this","project":")" + s.sibling +
                                                              "\"}\n");
  }
}

// A turn of conversation a in the folder dir, naming the folder, a file in it and the
// conversation's memory.
std::string turnIn(const MoveStore& s, const std::string& dir) {
  const std::string memory = "~/.claude/projects/" + projectOf(dir) + "/memory/";
  return fixtures::claudeLine(dir, s.a, "went on with " + memory) + "\n" + fixtures::writeToolLine(dir + "/new.py") + "\n";
}

// The transcript of conversation a and its sub-agent's, below home, in the project folder of dir.
std::vector<std::string> conversationFiles(const MoveStore& s, const std::string& dir) {
  const std::string folder = ".claude/projects/" + projectOf(dir) + "/";
  return {folder + s.a + ".jsonl", folder + s.a + "/subagents/agent-1.jsonl"};
}

// Claude Code goes on with a moved conversation in the new place, then the move is undone: what
// it appended comes back with the old copy, its paths taken back to the old folder; a
// transcript changed otherwise stays where it is, and the old copy comes back beside it.
TEST(MoveTest, UndoBringsBackWhatTheConversationGainedAfterTheMove) {
  enum class after { nothing, appended, rewritten };
  const std::pair<std::string, after> cases[] = {
      {"unchanged", after::nothing}, {"grown by appended lines", after::appended}, {"rewritten otherwise", after::rewritten}};
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(name);
    MoveStore s;
    std::filesystem::create_directories(s.home + "/work");
    const std::string to = s.home + "/work/app";
    auto before = s.state();
    const core::moveRequest r = s.request(to);
    ASSERT_TRUE(core::Move(r, s.host));
    const auto files = conversationFiles(s, to), oldFiles = conversationFiles(s, s.app);
    const std::string transcript = s.home + "/" + files[0];
    std::string grownText;
    if (what != after::nothing) {
      std::string text = readFile(transcript);
      if (what == after::rewritten) text.replace(text.find(to), to.size(), s.home + "/work/elsewhere");
      grownText = text + turnIn(s, to);
      writeFile(transcript, grownText);
      writeFile(s.home + "/" + files[1], readFile(s.home + "/" + files[1]) + turnIn(s, to));
    }
    auto undone = s.undo();
    ASSERT_TRUE(undone) << undone.error().message();
    auto now = s.state();
    if (what == after::appended) {
      for (const std::string& f : oldFiles) before[f] += turnIn(s, s.app);
      EXPECT_EQ(undone->grown, (std::vector<std::string>{s.home + "/" + oldFiles[0], s.home + "/" + oldFiles[1]}));
      // The grown copies are in the backup folder.
      EXPECT_TRUE(std::ranges::any_of(tree(s.home + "/.claude/ferrylog-backup"),
                                      [&](const auto& kv) { return kv.second == grownText; }));
    } else {
      EXPECT_TRUE(undone->grown.empty());
    }
    if (what == after::rewritten) {
      EXPECT_EQ(now[files[0]], grownText);
      EXPECT_TRUE(std::ranges::any_of(undone->kept, [&](const core::undoKept& k) { return k.path == transcript; }));
      // The conversation stays whole where it went on: its sub-agent transcript with it.
      EXPECT_TRUE(core::text::hasSuffix(now[files[1]], turnIn(s, to)));
      for (const std::string& f : files) now.erase(f);
    }
    EXPECT_EQ(now, before);
  }
}

// A conversation whose id the new project folder holds already (the user went on with a copy
// there): the two copies, related by their lines, decide whether the moved one is left out,
// replaces the one there or becomes a fork of its own; its sub-agent transcript follows. The
// dry run decides alike, and the undo takes each back; a conversation that went on after its
// copy replaced the one there stays whole where it went on, its old copy back at the old place.
TEST(MoveTest, AConversationTheNewPlaceHoldsAlreadyFollowsItsLines) {
  enum class landing { there, moved, fork };
  const struct {
    std::string name;
    std::vector<std::string> there;  // the turns of the copy at the new place
    std::string step;                // the move's step for the transcript
    landing result;
    bool wentOn = false;  // Claude Code appended a turn at the new place before the undo
  } cases[] = {
      {"the same turns", {"one", "two"}, "same", landing::there},
      {"the one there went on", {"one", "two", "three"}, "same", landing::there},
      {"the moved one went on", {"one"}, "replaced", landing::moved},
      {"both went on", {"one", "other"}, "forked", landing::fork},
      {"the moved one went on, and on after the move", {"one"}, "replaced", landing::moved, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoveStore s;
    const std::string to = s.home + "/work/app";
    std::filesystem::create_directories(s.home + "/work");
    std::filesystem::rename(s.app, to);
    const auto turns = [&](const std::string& cwd, const std::string& id, const std::vector<std::string>& texts) {
      std::string out;
      for (const std::string& t : texts) out += fixtures::claudeLine(cwd, id, t) + "\n";
      return out;
    };
    const std::string folder = ".claude/projects/" + projectOf(to) + "/";
    const std::string transcript = folder + s.a + ".jsonl", agent = folder + s.a + "/subagents/agent-1.jsonl";
    writeFile(s.transcript(s.app, s.a), turns(s.app, s.a, {"one", "two"}));
    writeFile(s.home + "/" + transcript, turns(to, s.a, c.there));
    writeFile(s.home + "/" + agent, turns(to, s.a, {"agent there"}));
    const auto before = s.state();
    // The steps of the conversation's files.
    const auto stepsOf = [&](const core::moveReport& report) {
      std::set<std::vector<std::string>> out;
      for (const core::moveStep& step : report.steps) {
        if (contains(step.from, s.a)) out.insert({step.kind, step.from, step.to, step.id});
      }
      return out;
    };
    core::moveRequest r = s.request(to);
    r.dryRun = true;
    auto dry = core::Move(r, s.host);
    ASSERT_TRUE(dry) << dry.error().message();
    EXPECT_EQ(s.state(), before);
    r.dryRun = false;
    auto done = core::Move(r, s.host);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(stepsOf(*dry), stepsOf(*done));
    const auto step = std::ranges::find(done->steps, s.transcript(s.app, s.a), &core::moveStep::from);
    ASSERT_NE(step, done->steps.end());
    EXPECT_EQ(step->kind, c.step);
    // The new project folder's files.
    auto now = s.state();
    std::erase_if(now, [&](const auto& kv) { return !core::text::hasPrefix(kv.first, folder); });
    std::map<std::string, std::string> want{{transcript, before.at(transcript)}, {agent, before.at(agent)}};
    if (c.result == landing::moved) {
      want = {{transcript, turns(to, s.a, {"one", "two"})}, {agent, turns(to, s.a, {"hello"})}};
    }
    if (c.result == landing::fork) {
      // The moved copy under the fork's id, its title marked at its end.
      const std::string fork = step->id, forked = folder + fork + ".jsonl";
      ASSERT_TRUE(now.contains(forked));
      const std::string text = now[forked], copy = turns(to, fork, {"one", "two"});
      EXPECT_TRUE(core::text::hasPrefix(text, copy));
      const auto title = core::parseJson(text.substr(copy.size()));
      ASSERT_TRUE(title);
      EXPECT_EQ((*title)["customTitle"], "one（移动前）");
      EXPECT_EQ((*title)["sessionId"], fork);
      want[forked] = text;
      want[folder + fork + "/subagents/agent-1.jsonl"] = turns(to, fork, {"hello"});
    }
    EXPECT_EQ(now, want);
    EXPECT_FALSE(std::filesystem::exists(s.transcript(s.app, s.a)));
    auto wantBack = before;
    if (c.wentOn) {
      want[transcript] += turns(to, s.a, {"after"});
      writeFile(s.home + "/" + transcript, want[transcript]);
      wantBack[transcript] = want[transcript];
      wantBack[agent] = want[agent];
      // The copy it replaced goes beside it, as an undo keeps any it cannot give back.
      wantBack[transcript + std::string(core::kOldCopySuffix)] = before.at(transcript);
    }
    auto undone = s.undo();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(s.state(), wantBack);
  }
}

// Whichever call of that undo fails, a second run finishes it: the old copies back once, with
// the lines gained after the move, and nothing left at the new place.
TEST(MoveTest, AnUndoOfAConversationThatWentOnFinishesWhenRunAgain) {
  for (int n = 1; n <= 200; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n << " failed");
    MoveStore s;
    std::filesystem::create_directories(s.home + "/work");
    const std::string to = s.home + "/work/app";
    auto want = s.state();
    for (const std::string& f : conversationFiles(s, s.app)) want[f] += turnIn(s, s.app);
    ASSERT_TRUE(core::Move(s.request(to), s.host));
    for (const std::string& f : conversationFiles(s, to)) writeFile(s.home + "/" + f, readFile(s.home + "/" + f) + turnIn(s, to));
    const testing_support::FailingOps failing(n);
    bool finished = false;
    {
      const core::scopedFileOps installed(failing);
      finished = s.undo().has_value();
    }
    // A failure it may pass over (a folder's sync), or fewer calls than n: the whole undo ran.
    if (finished || !failing.reached()) {
      EXPECT_EQ(s.state(), want);
      if (failing.reached()) continue;
      EXPECT_GT(n, 10);
      break;
    }
    // Nothing left to undo when only the sync of the journal's last line failed.
    auto again = s.undo();
    EXPECT_TRUE(again || again.error().is(core::ErrorKind::not_found)) << again.error().message();
    EXPECT_EQ(s.state(), want);
    if (again) {
      EXPECT_TRUE(again->kept.empty()) << again->kept.front().path << ": " << again->kept.front().why;
    }
  }
}

TEST(MoveTest, RefusedMovesWriteNothing) {
  const struct {
    std::string name, app, to;
    std::function<void(MoveStore&)> prepare;
    core::ErrorKind kind;
  } cases[] = {
      {"both folders there", "claude", "work/app",
       [](MoveStore& s) { std::filesystem::create_directories(s.home + "/work/app"); }, core::ErrorKind::exists},
      {"neither there", "claude", "work/app", [](MoveStore& s) { std::filesystem::remove_all(s.app); },
       core::ErrorKind::not_found},
      {"new place inside the old", "claude", "code/app/inner", {}, core::ErrorKind::invalid},
      {"an app it does not know", "cursor", "work/app", {}, core::ErrorKind::invalid},
      {"no app named and no store of either", "", "work/app",
       [](MoveStore& s) { std::filesystem::remove_all(s.home + "/.claude"); }, core::ErrorKind::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoveStore s;
    if (c.prepare) c.prepare(s);
    const auto before = tree(s.home);
    core::moveRequest r = s.request(s.home + "/" + c.to);
    r.app = c.app;
    auto done = core::Move(r, s.host);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is(c.kind)) << done.error().message();
    EXPECT_EQ(tree(s.home), before);
  }
}

TEST(MoveTest, HistoryOnlyLeavesBothFoldersWhereTheyAre) {
  MoveStore s;
  writeFile(s.home + "/work/app/other.py", "o\n");
  core::moveRequest r = s.request(s.home + "/work/app");
  r.historyOnly = true;
  auto done = core::Move(r, s.host);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(readFile(s.app + "/main.py"), "print('hi')\n");
  EXPECT_FALSE(std::filesystem::exists(s.home + "/work/app/main.py"));
  EXPECT_TRUE(std::filesystem::exists(s.transcript(s.home + "/work/app", s.a)));
}

TEST(MoveRecordsTest, OnlyTheFolderAndWhatIsInsideItMove) {
  const core::folderMove m{core::PathStyle::posix(), "/h/app", "/w/app"};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/h/app", "/w/app"}, {"/h/app/sub/x", "/w/app/sub/x"}, {"/h/app2", std::nullopt}, {"/h/ap", std::nullopt},
      {"/h", std::nullopt}};
  for (const auto& [path, want] : cases) EXPECT_EQ(m.moved(path), want) << path;
  // Settings made for the new place already win; the old key then stays where it was.
  const auto text = core::rekeyClaudeProjects(R"({"projects":{"/h/app":{"a":1},"/h/app/s":{"b":2},"/w/app/s":{"c":3}}})", m);
  ASSERT_TRUE(text);
  const auto j = core::parseJson(*text);
  EXPECT_EQ((*j)["projects"], core::Json::parse(R"({"/w/app":{"a":1},"/h/app/s":{"b":2},"/w/app/s":{"c":3}})"));
  EXPECT_FALSE(core::moveHistoryProjects("{\"project\":\"/h/app2\"}\n", m));
}

}  // namespace
