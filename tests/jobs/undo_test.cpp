// Undoing imports: a pack exported from one home, imported into another, then taken back. The
// store must be as before, byte for byte, apart from the backup folder; what changed since the
// import must survive; an undo cut off must finish when run again.
#include "core/jobs/undo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "core/base/crc.h"
#include "core/base/time.h"
#include "core/claude/projects.h"
#include "core/codex/state_db.h"
#include "core/jobs/export.h"
#include "core/jobs/import.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_programs.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::int64_t kHour = 3600 * core::kNanosPerSecond;

// Every file (path -> content) and folder (path + "/") below root, the backup folder and the
// fake Codex program's own files left out.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    const std::string name = it->path().filename().string();
    if (name == "ferrylog-backup") {
      it.disable_recursion_pending();
      continue;
    }
    if (name == "requests" || name == "argv" || name.starts_with("answer.") ||
        name.starts_with("state_5.sqlite"))
      continue;
    out[it->is_directory() ? rel + "/" : rel] = it->is_directory() ? "" : readFile(it->path());
  }
  return out;
}

// The result of an import as a record, without its backup folder (named after the time).
core::Json comparable(const core::JobResult& r) {
  core::Json j = core::toJson(r);
  j.erase("backupDir");
  return j;
}

// A Claude store on the old computer (home ana), exported; a new computer (home bo) with the
// desktop app signed in and an older, shorter copy of b's transcript.
struct ClaudeUndo {
  TempDir t;
  std::string old = t / "home/ana", home = t / "home/bo";
  core::FakeHost oldHost = testing_support::fakeHost(old), host = testing_support::fakeHost(home);
  fixtures::ClaudeStore oldStore{old + "/.claude"}, store{home + "/.claude"};
  fixtures::ClaudeAppRecords oldApp{fixtures::linuxAppRoot(old)}, app{fixtures::linuxAppRoot(home)};
  std::string target = t / "target", pack = t / "pack.zip", appDir = old + "/code/app";
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2);
  std::string replaced;

  ClaudeUndo() {
    writeFile(appDir + "/main.py", "print('hi')\n");
    for (const std::string& id : {a, b}) {
      oldStore.transcript(core::claudeProjectName(appDir), id,
                          {fixtures::claudeLine(appDir, id), fixtures::writeToolLine(appDir + "/main.py")});
      oldApp.session("acct", "inner", {.cliSessionId = id, .cwd = appDir, .title = id});
    }
    core::exportRequest r;
    r.app = "claude";
    r.paths = paths(old);
    r.dest = pack;
    EXPECT_TRUE(core::Export(r, oldHost));
    app.config({{"lastKnownAccountUuid", "acct-bo"}});
    std::filesystem::create_directories(app.folder("acct-bo", "inner"));
    replaced = store.transcript(
        core::claudeProjectName(std::filesystem::weakly_canonical(target + "/app").string()), b, {"{}"});
    testing_support::setMtime(replaced, host.nowNanos() - kHour);
  }

  static core::Paths paths(const std::string& h) { return {h + "/.claude", h + "/.codex"}; }

  std::map<std::string, std::string> state() const {
    auto out = snapshot(home);
    for (auto& [k, v] : snapshot(target)) out["target/" + k] = v;
    return out;
  }

  core::Result<core::JobResult> import() const {
    core::importRequest r;
    r.app = "claude";
    r.paths = paths(home);
    r.pack = pack;
    r.target = target;
    return core::Import(r, host);
  }

  core::Result<core::undoReport> undo(bool dryRun = false,
                                      std::function<void(std::string_view)> step = {}) const {
    core::undoRequest r;
    r.app = "claude";
    r.paths = paths(home);
    r.dryRun = dryRun;
    r.step = std::move(step);
    return core::Undo(r, host);
  }
};

TEST(UndoTest, ClaudeImportUndoneGivesBackTheStoreAndImportsTheSameAgain) {
  ClaudeUndo m;
  const auto before = m.state();
  const std::string original = readFile(m.replaced);
  auto first = m.import();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->Updated, 1);
  ASSERT_EQ(first->Listed, 2);
  const auto imported = m.state();

  auto dry = m.undo(true);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(m.state(), imported) << "a dry run wrote something";
  EXPECT_EQ(dry->restored, std::vector<std::string>{m.replaced});

  auto undone = m.undo();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(m.state(), before);
  EXPECT_EQ(readFile(m.replaced), original);
  EXPECT_EQ(undone->removed, dry->removed);
  EXPECT_TRUE(undone->kept.empty());
  EXPECT_TRUE(undone->unchecked.empty());
  EXPECT_FALSE(std::filesystem::exists(m.target));

  const auto listed = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, "undone");
  EXPECT_EQ(listed[0].result["updated"], 1);
  auto none = m.undo();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(core::ErrorKind::not_found));

  auto again = m.import();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(comparable(*again), comparable(*first));
  EXPECT_EQ(m.state(), imported);
}

TEST(UndoTest, WhatChangedSinceTheImportSurvives) {
  ClaudeUndo m;
  const std::string original = readFile(m.replaced);
  ASSERT_TRUE(m.import());
  const std::string created = m.target + "/app/main.py";
  writeFile(created, "print('mine now')\n");
  writeFile(m.replaced, readFile(m.replaced) + "{\"more\":1}\n");
  const std::string changedAgain = readFile(m.replaced);

  auto undone = m.undo();
  ASSERT_TRUE(undone) << undone.error().message();
  std::vector<std::string> kept;
  for (const core::undoKept& k : undone->kept) kept.push_back(k.path);
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> want{created, m.replaced};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept, want);
  EXPECT_EQ(readFile(created), "print('mine now')\n");
  EXPECT_EQ(readFile(m.replaced), changedAgain);
  EXPECT_EQ(readFile(m.replaced + ".before-import"), original);
  // What did not change is gone; the folder holding the kept file stays.
  EXPECT_TRUE(std::filesystem::exists(m.target + "/app"));
  EXPECT_FALSE(std::filesystem::exists(m.target + "/.ferrylog-map.json"));
  EXPECT_TRUE(std::filesystem::is_empty(m.app.folder("acct-bo", "inner")));
}

// Runs the undo in a child process killed by SIGKILL after its n-th change on disk; the child's
// exit status, or 128 + signal.
int undoKilledAfter(const ClaudeUndo& m, int n) {
  const pid_t pid = fork();
  if (pid == 0) {
    int steps = 0;
    auto done = m.undo(false, [&](std::string_view) {
      if (++steps == n) kill(getpid(), SIGKILL);
    });
    _exit(done ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(UndoFaultTest, KilledHalfWayThenRunAgainFinishes) {
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << "killed after change " << n);
    ClaudeUndo m;
    const auto before = m.state();
    ASSERT_TRUE(m.import());
    const int status = undoKilledAfter(m, n);
    if (status == 0) {  // fewer changes than n: the whole undo ran
      EXPECT_EQ(m.state(), before);
      EXPECT_GT(n, 3);
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL);
    auto again = m.undo();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(m.state(), before);
    EXPECT_TRUE(again->kept.empty()) << again->kept.front().path << ": " << again->kept.front().why;
  }
}

// An import cut off by a kill (its journal ends without a "done" line) is undone as far as it got.
TEST(UndoFaultTest, AnImportCutOffIsUndone) {
  ClaudeUndo m;
  const auto before = m.state();
  const pid_t pid = fork();
  if (pid == 0) {
    core::importRequest r;
    r.app = "claude";
    r.paths = ClaudeUndo::paths(m.home);
    r.pack = m.pack;
    r.target = m.target;
    r.progress = [](std::int64_t done, std::int64_t total) {
      if (done * 2 >= total) kill(getpid(), SIGKILL);
    };
    _exit(core::Import(r, m.host) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto listed = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, "unfinished");
  auto undone = m.undo();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(m.state(), before);
}

TEST(UndoTest, JournalPathsOutsideTheStoreAndTargetAreNeverTouched) {
  ClaudeUndo m;
  ASSERT_TRUE(m.import());
  const std::string outside = m.t / "elsewhere.txt";
  writeFile(outside, "x");
  const auto listed = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host);
  ASSERT_EQ(listed.size(), 1u);
  const std::string crc = std::to_string(core::crc32Of("x"));
  std::string journal = readFile(listed[0].dir + "/journal.jsonl");
  for (const std::string& path : {outside, m.home + "/.claude/../../elsewhere.txt"}) {
    journal += R"({"op":"create","path":")" + path + R"(","size":1,"crc":)" + crc + "}\n";
    journal += R"({"op":"saved","path":")" + path + R"(","backup":""})" + "\n";
    journal += R"({"op":"written","path":")" + path + R"(","size":1,"crc":)" + crc + "}\n";
  }
  writeFile(listed[0].dir + "/journal.jsonl", journal);
  auto undone = m.undo();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(readFile(outside), "x");
  EXPECT_EQ(undone->unchecked.size(), 4u);
}

// The rows of the state database, table by table.
std::map<std::string, std::vector<std::vector<std::string>>> rows(const std::string& codexDir) {
  auto db = core::openSqlite(codexDir + "/state_5.sqlite", SQLITE_OPEN_READONLY);
  if (!db) throw std::runtime_error(db.error().message());
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  for (const char* table : {"threads", "projects", "project_roots", "project_idempotency_keys"}) {
    out[table] =
        core::sqliteRows(db->get(), std::string("select * from ") + table + " order by 1, 2").value();
  }
  return out;
}

// A Codex store exported from one home and imported into another whose Codex (a fake app-server)
// lists the threads, so that the import registers them in the sidebar: a new project for a, a
// chat for b, the index merged, a's older rollout replaced.
TEST(UndoTest, CodexImportUndoneGivesBackFilesRowsAndSidebar) {
  TempDir t;
  const std::string old = t / "home/ana", home = t / "home/bo", target = t / "target";
  const core::FakeHost oldHost = testing_support::fakeHost(old);
  const core::FakeHost host = fixtures::hostFinding(home, t / "bin");
  fixtures::writeFakeCodex(t / "bin", fixtures::kScriptedServer);
  fixtures::CodexStore oldStore(old + "/.codex");
  if (!oldStore.createDatabase()) GTEST_SKIP() << "needs the shared state database";
  const std::string a = fixtures::threadId(1), b = fixtures::threadId(2);
  writeFile(old + "/work/app/src/a.py", "a");
  for (const std::string& id : {a, b}) {
    const std::string path =
        oldStore.addRollout(id, fixtures::sessionMetaLine(id, old + "/work/app") + "\n" +
                                    fixtures::writeToolLine(old + "/work/app/src/a.py") + "\n");
    oldStore.addThread({.id = id, .cwd = id == a ? old + "/work/app" : "", .rolloutPath = path});
  }
  oldStore.writeIndex("{\"id\":\"" + a +
                      "\",\"thread_name\":\"Title A\",\"updated_at\":\"2025-01-01T00:00:00Z\"}\n");
  core::exportRequest e;
  e.app = "codex";
  e.paths = {old + "/.claude", old + "/.codex"};
  e.dest = t / "codex.zip";
  ASSERT_TRUE(core::Export(e, oldHost));

  fixtures::CodexStore store(home + "/.codex");
  ASSERT_TRUE(store.createDatabase());
  for (const std::string& id : {a, b}) store.addThread({.id = id, .cwd = "/x", .rolloutPath = "/x/" + id});
  store.writeGlobalState("{ \"projectless-thread-ids\": [],\n  \"local-projects\": {} }\n");
  store.writeIndex("{\"id\":\"other\",\"thread_name\":\"Mine\",\"updated_at\":\"2025-02-01T00:00:00Z\"}\n");
  const std::string olderA = store.addRollout(a, "{}\n");
  testing_support::setMtime(olderA, host.nowNanos() - kHour);
  const auto answer = [&](int n, const std::string& result) {
    writeFile(store.path("answer." + std::to_string(n)),
              "{\"id\":" + std::to_string(n) + "," + result + "}\n");
  };
  answer(1, R"("result":{})");
  answer(2, R"("result":{"data":[{"id":")" + a + R"(","name":"Title A"},{"id":")" + b +
                R"("}],"nextCursor":null})");
  answer(3, R"("result":{"data":[],"nextCursor":null})");

  const auto filesBefore = snapshot(home);
  const auto rowsBefore = rows(store.dir());
  core::importRequest r;
  r.app = "codex";
  r.paths = {home + "/.claude", home + "/.codex"};
  r.pack = e.dest;
  r.target = target;
  auto done = core::Import(r, host);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(done->Note, "");
  ASSERT_EQ(done->Updated, 1);
  ASSERT_NE(rows(store.dir()), rowsBefore) << "nothing registered";
  ASSERT_NE(readFile(store.path(".codex-global-state.json")).find(target + "/app"), std::string::npos);

  core::undoRequest u;
  u.app = "codex";
  u.paths = r.paths;
  auto undone = core::Undo(u, host);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_TRUE(undone->kept.empty()) << undone->kept.front().path << ": " << undone->kept.front().why;
  EXPECT_EQ(snapshot(home), filesBefore);
  EXPECT_EQ(rows(store.dir()), rowsBefore);
  EXPECT_FALSE(std::filesystem::exists(target)) << core::writeJson(core::toJson(*undone));
}

}  // namespace
