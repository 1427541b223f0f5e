// Moving a project folder with its Codex threads: the rollouts, the state database, the global
// state and config.toml follow the folder; a sibling whose name begins alike does not; the dry
// run writes nothing; undo gives every byte back; both apps move together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/io.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/zstd.h"
#include "core/codex/rollout.h"
#include "core/codex/state_db.h"
#include "core/jobs/move.h"
#include "core/jobs/move_codex_records.h"
#include "core/jobs/undo.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_programs.h"
#include "fixtures/codex_store.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::tree;
using testing_support::writeFile;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A rollout's text, decompressed when it is stored so.
std::string rolloutText(const std::string& path) {
  auto file = core::FileReader::open(path);
  auto in = core::openRollout(path, std::move(*file));
  return *core::readAll(**in);
}

// The config.toml of a user who trusts the folder, a folder inside it and the sibling, with
// comments, other tables and a header written with blanks.
std::string configText(const std::string& app, const std::string& sibling) {
  return "# my settings\nmodel = \"gpt-5\"\n\n[projects.\"" + app + "\"]  # the app\ntrust_level = \"trusted\"\n\n" +
         "[ projects . '" + app + "/sub' ]\ntrust_level = \"untrusted\"\n\n[projects.\"" + sibling +
         "\"]\ntrust_level = \"trusted\"\n\n[mcp_servers.docs]\ncommand = \"" + app + "/bin/docs\"\n";
}

// A Codex home with threads in ~/code/app (a plain rollout), in ~/code/app/sub (archived,
// compressed) and in the sibling ~/code/app2, their rows and projects in the state database,
// the global state and config.toml.
struct CodexMoveStore {
  TempDir t;
  std::string home = t / "home";
  core::FakeHost host = testing_support::fakeHost(home);
  fixtures::CodexStore store{home + "/.codex"};
  std::string app = home + "/code/app", sibling = home + "/code/app2", to = home + "/work/app";
  std::string a = fixtures::threadId(1), b = fixtures::threadId(2), c = fixtures::threadId(3);
  std::map<std::string, std::string> rollouts;  // thread id -> its file
  bool ready = false;

  CodexMoveStore() {
    writeFile(app + "/main.py", "x\n");
    writeFile(sibling + "/y.py", "y\n");
    std::filesystem::create_directories(home + "/work");
    ready = store.createDatabase();
    if (!ready) return;
    thread(a, app, false);
    thread(b, app + "/sub", true);
    thread(c, sibling, false);
    store.exec("insert into projects (id, name, metadata, position, created_at_ms, updated_at_ms) values "
               "('p1', 'app', '{}', 0, 0, 0), ('p2', 'app2', '{}', 1, 0, 0)");
    store.exec("insert into project_roots (project_id, position, path) values ('p1', 0, '" + app + "'), ('p2', 0, '" +
               sibling + "')");
    core::Json state{{"electron-saved-workspace-roots", {app, sibling}},
                     {"thread-workspace-root-hints", {{a, app + "/sub"}, {c, sibling}}},
                     {"electron-workspace-root-labels", {{app, "App"}, {sibling, "Other"}}}};
    store.writeGlobalState(core::writeJson(state));
    writeFile(store.path("config.toml"), configText(app, sibling));
  }

  // A thread that ran in cwd: its working folder in every place a rollout records it.
  void thread(const std::string& id, const std::string& cwd, bool archived) {
    const core::OrderedJson turn{{"type", "turn_context"}, {"payload", {{"cwd", cwd}, {"approval_policy", "never"}}}};
    const core::OrderedJson context{
        {"type", "response_item"},
        {"payload",
         {{"type", "message"},
          {"role", "user"},
          {"content", {{{"type", "input_text"}, {"text", "<environment_context>\n  <cwd>" + cwd + "</cwd>\n</environment_context>"}}}}}}};
    const core::OrderedJson call{
        {"type", "response_item"},
        {"payload",
         {{"type", "function_call"},
          {"name", "shell"},
          {"arguments", core::writeJson(core::OrderedJson{{"command", {"cat", cwd + "/main.py"}}, {"workdir", cwd}})}}}};
    const std::string text = fixtures::sessionMetaLine(id, cwd) + "\n" + core::writeJson(turn) + "\n" +
                             core::writeJson(context) + "\n" + core::writeJson(call) + "\n";
    rollouts[id] = store.addRollout(id, text, archived, archived);
    store.addThread({.id = id, .cwd = cwd, .archived = archived, .rolloutPath = rollouts[id]});
  }

  core::moveRequest request(std::string app = "codex") const {
    core::moveRequest r;
    r.app = std::move(app);
    r.paths = {home + "/.claude", home + "/.codex"};
    r.from = this->app;
    r.to = to;
    return r;
  }

  // The folder of every thread and project root in the database.
  std::map<std::string, std::string> databasePaths() const {
    auto db = core::openSqlite(store.path("state_5.sqlite"), SQLITE_OPEN_READONLY);
    std::map<std::string, std::string> out;
    const auto threads = core::sqliteRows(db->get(), "select id, cwd from threads");
    const auto roots = core::sqliteRows(db->get(), "select project_id, path from project_roots");
    for (const auto& rows : {*threads, *roots}) {
      for (const auto& row : rows) out[row[0]] = row[1];
    }
    return out;
  }

  // Every file below home but the journals, backups and locks, and the database, whose pages
  // change with every write.
  std::map<std::string, std::string> files() const {
    auto all = tree(home);
    std::erase_if(all, [](const auto& kv) {
      return core::text::hasPrefix(kv.first, ".codex/state_5.sqlite") || kv.first.find("ferrylog-backup/") != std::string::npos;
    });
    return all;
  }

  core::Result<core::undoReport> undo(const std::string& app) const {
    core::undoRequest u;
    u.app = app;
    u.paths = request().paths;
    return core::Undo(u, host);
  }
};

TEST(MoveCodexTest, ThreadsFollowTheFolder) {
  enum class then { look, dryRun, undo, undoAfterCodexMovedOne };
  const std::pair<std::string, then> cases[] = {{"moved", then::look},
                                                {"dry run", then::dryRun},
                                                {"undone", then::undo},
                                                {"undone after Codex gave a thread another folder", then::undoAfterCodexMovedOne}};
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(name);
    CodexMoveStore s;
    if (!s.ready) GTEST_SKIP() << "the real Codex database schema is not in the shared folder";
    const auto files = s.files();
    const auto paths = s.databasePaths();
    const std::string bText = rolloutText(s.rollouts[s.b]);
    core::moveRequest r = s.request();
    r.dryRun = what == then::dryRun;
    auto done = core::Move(r, s.host);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->conversations, 2u);
    if (what == then::dryRun) {
      EXPECT_EQ(s.files(), files);
      EXPECT_EQ(s.databasePaths(), paths);
      EXPECT_TRUE(done->journals.empty());
      std::multiset<std::string> kinds;
      for (const core::moveStep& step : done->steps) kinds.insert(step.kind);
      EXPECT_EQ(kinds, (std::multiset<std::string>{"folder", "rollout", "rollout", "thread", "thread", "root", "state",
                                                   "trust"}));
      continue;
    }
    ASSERT_EQ(done->journals.size(), 1u);
    EXPECT_EQ(done->journals[0].app, "codex");
    if (what != then::look) {
      // A row changed since the move keeps its change; every other one goes back.
      auto want = paths;
      if (what == then::undoAfterCodexMovedOne) {
        s.store.exec("update threads set cwd = '/elsewhere' where id = '" + s.b + "'");
        want[s.b] = "/elsewhere";
      }
      auto undone = s.undo("codex");
      ASSERT_TRUE(undone) << undone.error().message();
      EXPECT_EQ(undone->kept.size(), what == then::undo ? 0u : 1u);
      EXPECT_TRUE(undone->unchecked.empty());
      EXPECT_EQ(s.files(), files);
      EXPECT_EQ(s.databasePaths(), want);
      continue;
    }
    EXPECT_EQ(readFile(s.to + "/main.py"), "x\n");
    // Every spelling of the old folder became the new one, and nothing else changed.
    const auto was = [&](const std::string& id) { return files.at(std::filesystem::relative(s.rollouts[id], s.home)); };
    EXPECT_EQ(readFile(s.rollouts[s.a]), replaced(was(s.a), s.app, s.to));
    EXPECT_EQ(rolloutText(s.rollouts[s.b]), replaced(bText, s.app, s.to));
    EXPECT_EQ(readFile(s.rollouts[s.c]), was(s.c));
    EXPECT_EQ(s.databasePaths(), (std::map<std::string, std::string>{
                                     {s.a, s.to}, {s.b, s.to + "/sub"}, {s.c, s.sibling}, {"p1", s.to}, {"p2", s.sibling}}));
    const auto state = core::parseJson(readFile(s.store.path(".codex-global-state.json")));
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["electron-saved-workspace-roots"], core::Json({s.to, s.sibling}));
    EXPECT_EQ((*state)["thread-workspace-root-hints"], core::Json({{s.a, s.to + "/sub"}, {s.c, s.sibling}}));
    EXPECT_EQ((*state)["electron-workspace-root-labels"], core::Json({{s.to, "App"}, {s.sibling, "Other"}}));
    std::string config = configText(s.app, s.sibling);
    config = replaced(config, "[projects.\"" + s.app + "\"]", "[projects.\"" + s.to + "\"]");
    config = replaced(config, "[ projects . '" + s.app + "/sub' ]", "[ projects . \"" + s.to + "/sub\" ]");
    EXPECT_EQ(readFile(s.store.path("config.toml")), config);
  }
}

// Codex goes on with moved threads in the new place (a plain rollout and a compressed one, a new
// frame appended), and updates their rows; then the move is undone: each rollout comes back with
// what it gained, its paths taken back, and agrees with its row, whose other columns keep what
// Codex wrote. A rollout changed otherwise stays as Codex left it.
TEST(MoveCodexTest, UndoBringsBackWhatAThreadGainedAfterTheMove) {
  enum class after { nothing, appended, rewritten };
  const std::pair<std::string, after> cases[] = {
      {"unchanged", after::nothing}, {"grown by appended lines", after::appended}, {"rewritten otherwise", after::rewritten}};
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(name);
    CodexMoveStore s;
    if (!s.ready) GTEST_SKIP() << "the real Codex database schema is not in the shared folder";
    auto files = s.files();
    const auto paths = s.databasePaths();
    const std::string aWas = std::filesystem::relative(s.rollouts[s.a], s.home).string();
    const std::string bText = rolloutText(s.rollouts[s.b]);
    ASSERT_TRUE(core::Move(s.request(), s.host));
    const auto turn = [](const std::string& cwd) {
      const core::OrderedJson context{{"type", "turn_context"}, {"payload", {{"cwd", cwd}}}};
      return core::writeJson(context) + "\n" + fixtures::writeToolLine(cwd + "/new.py") + "\n";
    };
    std::string aGrown;
    if (what != after::nothing) {
      aGrown = readFile(s.rollouts[s.a]);
      if (what == after::rewritten) aGrown = replaced(aGrown, "never", "always");
      aGrown += turn(s.to);
      writeFile(s.rollouts[s.a], aGrown);
      core::StringWriter frame;
      auto encoder = core::ZstdEncoder::open(frame);
      ASSERT_TRUE(encoder && (*encoder)->write(turn(s.to + "/sub")) && (*encoder)->close());
      writeFile(s.rollouts[s.b], readFile(s.rollouts[s.b]) + frame.data());
      s.store.exec("update threads set title = 'went on', updated_at = 99 where id in ('" + s.a + "', '" + s.b + "')");
    }
    auto undone = s.undo("codex");
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_TRUE(undone->unchecked.empty());
    auto db = core::openSqlite(s.store.path("state_5.sqlite"), SQLITE_OPEN_READONLY);
    const auto titles = core::sqliteRows(db->get(), "select title from threads where id = '" + s.a + "'");
    EXPECT_EQ((*titles)[0][0], what == after::nothing ? "" : "went on");
    EXPECT_EQ(s.databasePaths(), paths);
    // The compressed rollout grew in each case but the first.
    EXPECT_EQ(rolloutText(s.rollouts[s.b]), bText + (what == after::nothing ? "" : turn(s.app + "/sub")));
    std::vector<std::string> grown;
    if (what != after::nothing) grown.push_back(s.rollouts[s.b]);
    if (what == after::appended) {
      files[aWas] += turn(s.app);
      grown.push_back(s.rollouts[s.a]);
      EXPECT_TRUE(undone->kept.empty());
    }
    if (what == after::rewritten) {
      files[aWas + ".before-import"] = files[aWas];
      files[aWas] = aGrown;
      EXPECT_TRUE(std::ranges::any_of(undone->kept, [&](const core::undoKept& k) { return k.path == s.rollouts[s.a]; }));
    }
    EXPECT_EQ(undone->grown, grown);
    auto now = s.files();
    for (auto* m : {&now, &files}) m->erase(std::filesystem::relative(s.rollouts[s.b], s.home).string());
    EXPECT_EQ(now, files);
  }
}

// Without an app named, a Claude conversation and the Codex threads of the folder move
// together, each journaled in its own store, the folder renamed once; undoing both gives every
// file back.
TEST(MoveCodexTest, BothAppsMoveTogether) {
  CodexMoveStore s;
  if (!s.ready) GTEST_SKIP() << "the real Codex database schema is not in the shared folder";
  fixtures::ClaudeStore claude(s.home + "/.claude");
  const std::string id = fixtures::uuid(1);
  claude.transcript(testing_support::projectOf(s.app), id, {fixtures::claudeLine(s.app, id)});
  const auto files = s.files();
  auto done = core::Move(s.request(""), s.host);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->conversations, 3u);
  ASSERT_EQ(done->journals.size(), 2u);
  EXPECT_EQ(done->journals[0].app, "claude");
  EXPECT_EQ(done->journals[1].app, "codex");
  EXPECT_EQ(std::count_if(done->steps.begin(), done->steps.end(), [](const core::moveStep& step) { return step.kind == "folder"; }), 1);
  EXPECT_TRUE(std::filesystem::exists(claude.projects() + "/" + testing_support::projectOf(s.to) + "/" + id + ".jsonl"));
  EXPECT_EQ(s.databasePaths().at(s.a), s.to);
  for (const std::string app : {"codex", "claude"}) {
    auto undone = s.undo(app);
    ASSERT_TRUE(undone) << undone.error().message();
  }
  EXPECT_EQ(s.files(), files);
  EXPECT_EQ(s.databasePaths().at(s.a), s.app);
}

// The trust tables of config.toml: the key of each that moves, whatever its quoting, and no
// other byte; one whose new key has a table already stays.
TEST(MoveCodexRecordsTest, TrustTablesFollowTheFolder) {
  const core::folderMove m{core::PathStyle::posix(), "/h/app", "/w/app"};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[projects.\"/h/app\"]\ntrust_level = \"trusted\"\n", "[projects.\"/w/app\"]\ntrust_level = \"trusted\"\n"},
      {"[projects.'/h/app/s']  # x\r\n", "[projects.\"/w/app/s\"]  # x\r\n"},
      {"[projects.\"/h/\\u0061pp\".extra]", "[projects.\"/w/app\".extra]"},
      {"[projects.\"/h/app2\"]\n[projects.\"/h\"]\n", std::nullopt},
      {"[[projects.\"/h/app\"]]\n# [projects.\"/h/app\"]\nx = \"[projects.\\\"/h/app\\\"]\"\n", std::nullopt},
      {"[projects.\"/h/app\"]\n[projects.\"/w/app\"]\n", std::nullopt},
      {"[projects.\"/h/app\"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(core::rekeyCodexTrust(text, m), want) << text;
}

// A process named claude (sleep under that name) started in cwd, holding open as its fd 3 when
// given; ended when it goes.
class FakeClaude {
 public:
  FakeClaude(const std::string& binDir, const std::string& cwd, const std::string& open = "") {
    std::filesystem::create_directories(binDir);
    const std::string exe = binDir + "/claude";
    if (!std::filesystem::is_symlink(exe)) std::filesystem::create_symlink("/bin/sleep", exe);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (!open.empty()) posix_spawn_file_actions_addopen(&actions, 3, open.c_str(), O_RDONLY, 0);
    std::string name = "claude", seconds = "120";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // One that ended or never got there is none.
    if (pid_ > 0 && !testing_support::waitUntilRunning(pid_, "claude")) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~FakeClaude() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FakeClaude(const FakeClaude&) = delete;
  FakeClaude& operator=(const FakeClaude&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A move is refused while an app it moves works on the folder, and writes nothing; an app that
// does not move is not asked.
TEST(MoveRunningTest, RefusedWhileAnAppWorksOnTheFolder) {
  enum class runs { codex, claudeInside, claudeInNew, claudeHoldsTranscript };
  const struct {
    std::string name, app;
    runs what;
    bool refused;
  } cases[] = {
      {"Codex on its home", "codex", runs::codex, true},
      {"Codex, while only Claude moves", "claude", runs::codex, false},
      {"Claude Code in a folder inside the old one", "claude", runs::claudeInside, true},
      {"Claude Code in the new place", "claude", runs::claudeInNew, true},
      {"Claude Code holding a moved transcript open", "", runs::claudeHoldsTranscript, true},
      {"Claude Code, while only Codex moves", "codex", runs::claudeInside, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexMoveStore s;
    fixtures::ClaudeStore claude(s.home + "/.claude");
    const std::string id = fixtures::uuid(1);
    const std::string transcript =
        claude.transcript(testing_support::projectOf(s.app), id, {fixtures::claudeLine(s.app, id)});
    std::filesystem::create_directories(s.app + "/sub");
    const fixtures::RunningCheckReplaced check([&](const std::string&, const core::Host&) {
      return core::Result<std::vector<std::string>>(
          c.what == runs::codex ? std::vector<std::string>{"codex (pid 7: codex)"} : std::vector<std::string>{});
    });
    core::moveRequest r = s.request(c.app);
    if (c.what == runs::claudeInNew) {
      std::filesystem::create_directories(s.to);
      r.historyOnly = true;
    }
    std::optional<FakeClaude> running;
    if (c.what == runs::claudeInside) running.emplace(s.t / "bin", s.app + "/sub");
    if (c.what == runs::claudeInNew) running.emplace(s.t / "bin", s.to);
    if (c.what == runs::claudeHoldsTranscript) running.emplace(s.t / "bin", s.t.path(), transcript);
    ASSERT_TRUE(!running || running->pid() > 0);
    const auto before = s.files();
    auto done = core::Move(r, s.host);
    if (!c.refused) {
      EXPECT_TRUE(done) << done.error().message();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is(c.what == runs::codex ? core::ErrorKind::codex_running : core::ErrorKind::busy));
    const std::string named = running ? "claude (pid " + std::to_string(running->pid()) + ":" : "codex (pid 7:";
    EXPECT_NE(done.error().message().find(named), std::string::npos) << done.error().message();
    EXPECT_EQ(s.files(), before);
  }
}

}  // namespace
