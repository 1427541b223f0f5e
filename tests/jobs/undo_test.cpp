// Undoing imports: a pack exported from one home, imported into another, then taken back. The
// store must be as before, byte for byte, apart from the backup folder; what changed since the
// import must survive; an undo cut off must finish when run again.
#include "core/jobs/undo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>

#include "core/base/crc.h"
#include "core/base/file_ops.h"
#include "core/base/time.h"
#include "core/claude/projects.h"
#include "core/codex/state_db.h"
#include "core/jobs/export.h"
#include "core/jobs/import.h"
#include "core/jobs/import_targets.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_programs.h"
#include "fixtures/codex_store.h"
#include "jobs/failing_ops.h"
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
    // The beginning of the pack's copy, as the import rewrites it: the pack's copy went on.
    const std::string newApp = std::filesystem::weakly_canonical(target + "/app").string();
    replaced = store.transcript(core::claudeProjectName(newApp), b, {fixtures::claudeLine(newApp, b)});
    testing_support::setMtime(replaced, host.nowNanos() - kHour);
  }

  static core::Paths paths(const std::string& h) { return {h + "/.claude", h + "/.codex"}; }

  std::map<std::string, std::string> state() const {
    auto out = snapshot(home);
    for (auto& [k, v] : snapshot(target)) out["target/" + k] = v;
    return out;
  }

  core::importRequest request() const {
    // Every import registers its target; a second registration adds nothing.
    EXPECT_TRUE(core::recordImportTarget(paths(home).ClaudeDir, target));
    core::importRequest r;
    r.app = "claude";
    r.paths = paths(home);
    r.pack = pack;
    r.target = target;
    return r;
  }

  core::Result<core::JobResult> import() const { return core::Import(request(), host); }

  core::Result<core::undoReport> undo(bool dryRun = false, std::function<void(std::string_view)> step = {},
                                      std::string import = "") const {
    core::undoRequest r;
    r.app = "claude";
    r.paths = paths(home);
    r.import = std::move(import);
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
  const std::string journal =
      core::ListImports("claude", ClaudeUndo::paths(m.home), m.host).at(0).dir + "/journal.jsonl";
  const std::string journaled = readFile(journal);

  auto dry = m.undo(true);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(m.state(), imported) << "a dry run wrote something";
  EXPECT_EQ(readFile(journal), journaled) << "a dry run wrote to the journal";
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
  bool ranWhole = false;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "killed after change " << n);
    ClaudeUndo m;
    const auto before = m.state();
    ASSERT_TRUE(m.import());
    const int status = undoKilledAfter(m, n);
    if (status == 0) {  // fewer changes than n: the whole undo ran
      EXPECT_EQ(m.state(), before);
      EXPECT_GT(n, 3);
      ranWhole = true;
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL);
    auto again = m.undo();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(m.state(), before);
    EXPECT_TRUE(again->kept.empty()) << again->kept.front().path << ": " << again->kept.front().why;
  }
  EXPECT_TRUE(ranWhole) << "the undo makes more changes than were tried";
}

// An import cut off by a kill (its journal ends without a "done" line) is undone as far as it got.
TEST(UndoFaultTest, AnImportCutOffIsUndone) {
  ClaudeUndo m;
  const auto before = m.state();
  core::importRequest r = m.request();
  const pid_t pid = fork();
  if (pid == 0) {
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
  // The beginning of the pack's copy, as the import rewrites it: the pack's copy went on.
  const std::string olderA = store.addRollout(a, fixtures::sessionMetaLine(a, target + "/app") + "\n");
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
  ASSERT_TRUE(core::recordImportTarget(r.paths.CodexDir, target));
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

// The journal of an import written by hand, for the lines the import does not write yet: the
// header, then the lines. Returns the backup folder.
std::string handJournal(const std::string& store, const std::string& id, std::string_view app,
                        const std::string& target, const std::vector<core::Json>& lines) {
  const std::string dir = store + "/ferrylog-backup/" + id;
  const core::Json head{{"op", "begin"},    {"version", 2},     {"app", app},
                        {"pack", "/p.zip"}, {"target", target}, {"started", "2025-12-15T12:00:00Z"}};
  std::string text = core::writeJson(head) + "\n";
  for (const core::Json& line : lines) text += core::writeJson(line) + "\n";
  writeFile(dir + "/journal.jsonl", text);
  return dir;
}

// A journal line naming path, with the size and CRC-32 of what the file holds now.
core::Json naming(std::string_view op, const std::string& path, core::Json more = core::Json::object()) {
  const std::string content = readFile(path);
  more["op"] = op;
  more["path"] = path;
  more["size"] = content.size();
  more["crc"] = core::crc32Of(content);
  return more;
}

// The reason an undo gave for keeping path; empty when it did not keep it.
std::string whyKept(const core::undoReport& report, const std::string& path) {
  for (const core::undoKept& k : report.kept) {
    if (k.path == path) return k.why;
  }
  return "";
}

bool mentions(const std::vector<std::string>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.starts_with(path); });
}

// A home with both stores and no import yet, for journals written by hand.
struct Home {
  TempDir t;
  std::string home = t / "home/bo";
  core::FakeHost host = testing_support::fakeHost(home);
  core::Paths paths{home + "/.claude", home + "/.codex"};

  core::Result<core::undoReport> undo(const std::string& app) const {
    core::undoRequest r;
    r.app = app;
    r.paths = paths;
    return core::Undo(r, host);
  }
};

// A journal says which folder it wrote into: an undo takes files from it only when an import
// of either app recorded it as its target, and never from a folder as broad as the root or home.
TEST(UndoTest, OnlyARecordedTargetThatIsNotBroadIsTouched) {
  struct Case {
    std::string name;
    std::string target;      // absolute, or relative to the test folder
    std::string file;        // relative to the test folder
    std::string recordedIn;  // "claude", "codex" or "" (not recorded)
    bool removed;
  };
  const std::vector<Case> cases{
      {"the root, recorded", "/", "elsewhere/notes.txt", "claude", false},
      {"the home folder, recorded", "home/bo", "home/bo/notes.txt", "claude", false},
      {"a folder no import recorded", "other", "other/notes.txt", "", false},
      {"a folder an import of the other app recorded", "other", "other/notes.txt", "codex", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const std::string target = c.target.starts_with("/") ? c.target : h.t / c.target;
    const std::string file = h.t / c.file;
    writeFile(file, "mine\n");
    if (!c.recordedIn.empty()) {
      ASSERT_TRUE(core::recordImportTarget(h.paths.root(c.recordedIn), target));
    }
    handJournal(h.paths.ClaudeDir, "20251215-120000", "claude", target, {naming("create", file)});
    auto undone = h.undo("claude");
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(std::filesystem::exists(file), !c.removed);
    EXPECT_EQ(mentions(undone->removed, file), c.removed);
    EXPECT_EQ(mentions(undone->unchecked, file), !c.removed);
  }
}

// Another import that is not undone names a file of this one in its journal (either app's, any
// line that writes or relies on it): the file stays, and the reason names that import, and when
// it is the newer one, says to undo it first.
TEST(UndoTest, AFileAnotherImportReliesOnStays) {
  const std::string older = "20000101-000000", newer = "20990101-000000";
  struct Case {
    std::string op;
    std::string app;  // whose store holds the other journal
    std::string id;
    std::string after;  // a further line of the other journal: "notLanded", "undone" or ""
    bool relied;
  };
  const std::vector<Case> cases{
      {"uses", "codex", older, "", true},
      {"create", "claude", newer, "", true},
      {"repair", "codex", newer, "", true},
      {"replace", "claude", older, "", true},
      {"saved", "codex", older, "", true},
      {"record", "claude", newer, "", true},
      {"create", "claude", newer, "notLanded", false},
      {"uses", "codex", older, "undone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.app + " " + c.id + " " + c.after);
    ClaudeUndo m;
    ASSERT_TRUE(m.import());
    const std::string id = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host).at(0).id;
    const std::string file = m.target + "/app/main.py";
    std::vector<core::Json> lines{naming(c.op, file, {{"backup", ""}})};
    if (!c.after.empty()) lines.push_back({{"op", c.after}, {"path", file}, {"at", "2099-01-01T00:00:00Z"}});
    handJournal(ClaudeUndo::paths(m.home).root(c.app), c.id, c.app, m.target, lines);

    auto undone = m.undo(false, {}, id);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(std::filesystem::exists(file), c.relied);
    const std::string why = !c.relied ? ""
                            : c.id == older
                                ? "导入 " + older + " 还要用它"
                                : "导入 " + newer + " 还要用它；先撤销导入 " + newer + "，再撤销这一次";
    EXPECT_EQ(whyKept(*undone, file), why);
  }
}

// An older import undone while a newer one that found the same files in place is not: the
// transcript the older replaced keeps the content the newer relies on, the map file stays, and
// once the newer is undone the older goes back whole.
TEST(UndoTest, AnOlderImportWaitsForTheNewerOneThatReliesOnItsFiles) {
  ClaudeUndo m;
  const auto before = m.state();
  ASSERT_TRUE(m.import());
  const std::string imported = readFile(m.replaced), map = m.target + "/.ferrylog-map.json";
  const std::string older = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host).at(0).id;
  const std::string newer = "20990101-000000";
  handJournal(
      m.home + "/.claude", newer, "claude", m.target,
      {naming("uses", m.replaced), naming("uses", map), {{"op", "done"}, {"result", core::Json::object()}}});

  auto first = m.undo(false, {}, older);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(readFile(m.replaced), imported);
  EXPECT_TRUE(std::filesystem::exists(map));
  const std::string why = "导入 " + newer + " 还要用它；先撤销导入 " + newer + "，再撤销这一次";
  EXPECT_EQ(whyKept(*first, m.replaced), why);
  EXPECT_EQ(whyKept(*first, map), why);

  auto newest = m.undo();
  ASSERT_TRUE(newest) << newest.error().message();
  EXPECT_EQ(newest->import, m.home + "/.claude/ferrylog-backup/" + newer);
  auto second = m.undo(false, {}, older);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(m.state(), before);
}

// An import killed after its files were in place (its journal has every line but its last),
// finished by running it again: undoing the run that finished it takes back both, as one.
TEST(UndoTest, AnImportFinishedByARerunIsUndoneWithIt) {
  ClaudeUndo m;
  const auto before = m.state();
  ASSERT_TRUE(m.import());
  const std::string journal =
      core::ListImports("claude", ClaudeUndo::paths(m.home), m.host).at(0).dir + "/journal.jsonl";
  std::string text = readFile(journal);
  text.erase(text.rfind('\n', text.size() - 2) + 1);
  ASSERT_EQ(text.find(R"("op":"done")"), std::string::npos);
  writeFile(journal, text);
  auto rerun = m.import();
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_EQ(rerun->Added, 0);
  auto listed = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host);
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_EQ(listed[1].state, "resumed");

  auto undone = m.undo();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->import, listed[0].dir);
  EXPECT_EQ(undone->imports, (std::vector<std::string>{listed[0].id, listed[1].id}));
  EXPECT_EQ(m.state(), before);
  for (const core::importEntry& e : core::ListImports("claude", ClaudeUndo::paths(m.home), m.host))
    EXPECT_EQ(e.state, "undone") << e.id;
}

// A conversation whose transcript changed since the import stays whole: its sub-agent
// transcripts, file snapshots, generated images and attachments stay with it; the files of a
// conversation that did not change go.
TEST(UndoTest, AConversationChangedSinceKeepsAllItsFiles) {
  const std::string sid = fixtures::uuid(1), otherSid = fixtures::uuid(2);
  const std::string tid = fixtures::threadId(1), otherTid = fixtures::threadId(2);
  struct Case {
    std::string app;
    std::string transcript;             // relative to the store
    std::vector<std::string> itsFiles;  // the same conversation's other files
    std::string otherFile;              // a file of another conversation
  };
  const std::vector<Case> cases{
      {"claude",
       "projects/-w-app/" + sid + ".jsonl",
       {"projects/-w-app/" + sid + "/subagents/agent-1.jsonl", "file-history/" + sid + "/3f2a@v1"},
       "projects/-w-app/" + otherSid + "/subagents/agent-1.jsonl"},
      {"codex",
       "sessions/2025/01/02/rollout-2025-01-02T10-00-00-" + tid + ".jsonl",
       {"generated_images/" + tid + "/a.png", "attachments/" + tid + "/b.txt"},
       "generated_images/" + otherTid + "/c.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    Home h;
    const std::string store = h.paths.root(c.app);
    std::vector<std::string> files{c.transcript, c.otherFile};
    files.insert(files.end(), c.itsFiles.begin(), c.itsFiles.end());
    std::vector<core::Json> lines;
    for (const std::string& rel : files) {
      writeFile(store + "/" + rel, rel + "\n");
      lines.push_back(naming("create", store + "/" + rel));
    }
    writeFile(store + "/" + c.transcript, readFile(store + "/" + c.transcript) + "{\"more\":1}\n");
    handJournal(store, "20251215-120000", c.app, "", lines);

    auto undone = h.undo(c.app);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_TRUE(std::filesystem::exists(store + "/" + c.transcript));
    for (const std::string& rel : c.itsFiles) {
      EXPECT_TRUE(std::filesystem::exists(store + "/" + rel)) << rel;
      EXPECT_NE(whyKept(*undone, store + "/" + rel), "") << rel;
    }
    EXPECT_FALSE(std::filesystem::exists(store + "/" + c.otherFile));
  }
}

// A file put back comes back as open as it was before the import: with the mode its line
// recorded, else with the mode of the file it replaces (a rewrite keeps a file's mode).
TEST(UndoTest, AFilePutBackKeepsItsMode) {
  struct Case {
    std::string op, rel;
    std::optional<int> lineMode;
    int nowMode, want;
  };
  const std::vector<Case> cases{
      {"saved", "session_index.jsonl", 0640, 0600, 0640},
      {"saved", "session_index.jsonl", std::nullopt, 0644, 0644},
      {"replace", "sessions/2025/01/02/rollout-2025-01-02T10-00-00-" + fixtures::threadId(1) + ".jsonl", 0644,
       0600, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + (c.lineMode ? " with its mode" : " without a mode"));
    Home h;
    const std::string path = h.paths.CodexDir + "/" + c.rel;
    const std::string dir = h.paths.CodexDir + "/ferrylog-backup/20251215-120000", backup = dir + "/old";
    writeFile(backup, "old\n");
    writeFile(path, "new\n");
    std::filesystem::permissions(path, std::filesystem::perms(c.nowMode));
    core::Json line = naming(c.op, path, {{"backup", backup}});
    if (c.lineMode) line["mode"] = *c.lineMode;
    handJournal(h.paths.CodexDir, "20251215-120000", "codex", "", {line});
    auto undone = h.undo("codex");
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(static_cast<int>(std::filesystem::status(path).permissions()), c.want);
  }
}

// The lines only newer imports write: a desktop record goes while unchanged and only from the
// desktop app's folders; a file whose copy did not land is not the import's, even holding the
// same bytes; a file rewritten whole with no old copy goes by the sums on its own line; what the
// import only used and its listing steps stay as they are.
TEST(UndoTest, TheNewerJournalLinesAreTakenBack) {
  Home h;
  const std::string target = h.t / "target";
  ASSERT_TRUE(core::recordImportTarget(h.paths.ClaudeDir, target));
  const std::string record = fixtures::linuxAppRoot(h.home) + "/acct/inner/local_1.json";
  const std::string strayRecord = target + "/local_2.json";
  const std::string theirs = target + "/notes.txt", beside = target + "/notes (导入).txt";
  const std::string map = target + "/.ferrylog-map.json", used = target + "/used.txt";
  for (const std::string& path : {record, strayRecord, theirs, beside, map, used}) writeFile(path, "same\n");
  handJournal(h.paths.ClaudeDir, "20251215-120000", "claude", target,
              {naming("record", record),
               naming("record", strayRecord),
               naming("create", theirs),
               {{"op", "notLanded"}, {"path", theirs}},
               naming("create", beside),
               naming("saved", map, {{"backup", ""}}),
               naming("uses", used),
               {{"op", "step"}, {"name", "records"}, {"ok", true}}});

  auto undone = h.undo("claude");
  ASSERT_TRUE(undone) << undone.error().message();
  std::vector<std::string> removed = undone->removed;
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> want{record, beside, map};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const std::string& path : {strayRecord, theirs, used}) EXPECT_EQ(readFile(path), "same\n") << path;
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(undone->unchecked.size(), 1u);
  EXPECT_TRUE(mentions(undone->unchecked, strayRecord));
  EXPECT_TRUE(undone->kept.empty());
}

// Stands in for a program writing to a file just as the undo takes it or puts an old copy in its
// place: with appends, a line is appended to path right before the first call that would move,
// replace or remove it; with replaces, a new file appears at path right after that call.
class LateWriter : public core::FileOps {
 public:
  LateWriter(std::string path, bool appends, bool replaces)
      : path_(std::move(path)), appends_(appends), replaces_(replaces) {}

  int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) const override {
    const bool first = writeBefore(from) || writeBefore(to);
    const int done = FileOps::renameAt(fromDir, from, toDir, to, flags);
    if (first && replaces_) writeFile(path_, "a new file\n");
    return done;
  }
  int unlinkAt(int dir, const char* name, int flags) const override {
    writeBefore(name);
    return FileOps::unlinkAt(dir, name, flags);
  }

 private:
  bool writeBefore(const char* name) const {
    if (written_ || path_ != name) return false;
    written_ = true;
    if (appends_) writeFile(path_, readFile(path_) + "a late line\n");
    return true;
  }

  std::string path_;
  bool appends_, replaces_;
  mutable bool written_ = false;
};

TEST(UndoAsideTest, AWriteLandingAsTheFileIsTakenIsKept) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a new file in its place meanwhile" : "nothing else meanwhile");
    ClaudeUndo m;
    ASSERT_TRUE(m.import());
    const std::string file = m.target + "/app/main.py", moved = m.target + "/app/main (撤销前).py";
    const std::string late = readFile(file) + "a late line\n";
    const LateWriter writer(file, true, replaced);
    const core::scopedFileOps installed(writer);
    auto undone = m.undo();
    ASSERT_TRUE(undone) << undone.error().message();
    ASSERT_EQ(undone->kept.size(), 1u);
    EXPECT_EQ(undone->kept[0].path, file);
    if (replaced) {
      EXPECT_EQ(readFile(file), "a new file\n");
      EXPECT_EQ(readFile(moved), late);
      EXPECT_NE(undone->kept[0].why.find(moved), std::string::npos) << undone->kept[0].why;
    } else {
      EXPECT_EQ(readFile(file), late);
      EXPECT_FALSE(std::filesystem::exists(moved));
    }
  }
}

// A transcript the import replaced gets its old copy back only while it holds what the import
// wrote, and never over a file that took its name meanwhile: a late write stays in place (or,
// with a new file there, beside it), and the old copy goes beside whatever stays.
TEST(UndoAsideTest, AnOldCopyNeverReplacesWhatLandedMeanwhile) {
  struct Case {
    std::string name;
    bool appends, replaces;
  };
  const std::vector<Case> cases{
      {"a late line", true, false},
      {"a new file", false, true},
      {"a late line, then a new file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeUndo m;
    const std::string file = m.replaced, old = readFile(file);
    ASSERT_TRUE(m.import());
    const std::string late = readFile(file) + "a late line\n";
    const std::string beside = file + ".before-import", moved = file.substr(0, file.size() - 6) + " (撤销前).jsonl";
    const LateWriter writer(file, c.appends, c.replaces);
    const core::scopedFileOps installed(writer);
    auto undone = m.undo();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(readFile(file), c.replaces ? "a new file\n" : late);
    EXPECT_EQ(readFile(beside), old);
    EXPECT_EQ(std::filesystem::exists(moved) ? readFile(moved) : "", c.appends && c.replaces ? late : "");
    EXPECT_FALSE(mentions(undone->restored, file));
    EXPECT_NE(whyKept(*undone, file).find(beside), std::string::npos) << whyKept(*undone, file);
  }
}

// Stands in for a program appending to a file after the undo read it: a line is appended to path
// as the first temporary file beside it is opened.
class WriterAtTemp : public core::FileOps {
 public:
  explicit WriterAtTemp(std::string path) : path_(std::move(path)) {}

  int openAt(int dir, const char* name, int flags, mode_t mode) const override {
    if (!written_ && std::string_view(name).starts_with(path_ + ".")) {
      written_ = true;
      writeFile(path_, readFile(path_) + "a late line\n");
    }
    return FileOps::openAt(dir, name, flags, mode);
  }

 private:
  std::string path_;
  mutable bool written_ = false;
};

// A session index changed since the import loses the lines the import merged in, and nothing
// written to it while the undo works on it: the new text replaces the index only while it is
// the file that was read.
TEST(UndoTest, AnIndexWrittenAsItIsUnmergedKeepsTheWrite) {
  Home h;
  const std::string index = h.paths.CodexDir + "/session_index.jsonl";
  const std::string backup = h.paths.CodexDir + "/ferrylog-backup/20251215-120000/session_index.jsonl";
  writeFile(backup, "{\"id\":\"a\"}\n");
  writeFile(index, "{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  const core::Json saved = naming("saved", index, {{"backup", backup}, {"added", {"{\"id\":\"b\"}"}}});
  writeFile(index, readFile(index) + "{\"id\":\"c\"}\n");
  handJournal(h.paths.CodexDir, "20251215-120000", "codex", "", {saved});
  const WriterAtTemp writer(index);
  const core::scopedFileOps installed(writer);
  auto undone = h.undo("codex");
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(readFile(index), "{\"id\":\"a\"}\n{\"id\":\"c\"}\na late line\n");
  EXPECT_EQ(undone->restored, std::vector<std::string>{index});
}

// A run cut off after it moved a file aside left it there and said so in the journal: the next
// run takes it when it is the import's, else puts it back, also when another import came to rely
// on it meanwhile; a name the journal gives that is not one the undo gives beside the file is
// never touched.
TEST(UndoAsideTest, AFileLeftAsideIsFinishedByTheNextRun) {
  struct Case {
    std::string name;
    std::string content;  // of the file aside
    bool relied;          // another import names the file
    bool beside;          // the name aside is one the undo gives
    std::string want;     // at the file's place afterwards; "" for nothing
  };
  const std::vector<Case> cases{
      {"the import's", "ours\n", false, true, ""},
      {"changed", "changed\n", false, true, "changed\n"},
      {"relied on by another import", "ours\n", true, true, "ours\n"},
      {"named elsewhere", "ours\n", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const std::string file = h.paths.ClaudeDir + "/projects/-w-app/notes.txt";
    const std::string aside =
        c.beside ? file + ".undo-7-1.tidewell-tmp" : h.t / "notes.txt.undo-7-1.tidewell-tmp";
    writeFile(file, "ours\n");
    const core::Json created = naming("create", file);
    std::filesystem::rename(file, aside);
    writeFile(aside, c.content);
    handJournal(h.paths.ClaudeDir, "20251215-120000", "claude", "",
                {created, {{"op", "undoAside"}, {"path", file}, {"aside", aside}}});
    if (c.relied)
      handJournal(h.paths.CodexDir, "20000101-000000", "codex", "", {{{"op", "uses"}, {"path", file}}});

    auto undone = h.undo("claude");
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(readFile(file), c.want);
    EXPECT_EQ(std::filesystem::exists(aside), !c.beside);
    EXPECT_EQ(mentions(undone->removed, file), c.beside && c.want.empty());
    EXPECT_EQ(whyKept(*undone, file).empty(), c.want.empty());
  }
}

// Whichever call fails, a second run finishes the undo: a file left aside is taken or put back
// as the first run would have, and nothing of the import, nor any file of the undo, is left.
TEST(UndoFaultTest, AFailedCallThenARunAgainFinishes) {
  for (int n = 1; n <= 200; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n << " failed");
    ClaudeUndo m;
    const auto before = m.state();
    ASSERT_TRUE(m.import());
    const std::string id = core::ListImports("claude", ClaudeUndo::paths(m.home), m.host).at(0).id;
    const testing_support::FailingOps failing(n);
    {
      const core::scopedFileOps installed(failing);
      (void)m.undo(false, {}, id);
    }
    if (!failing.reached()) {  // fewer calls than n: the whole undo ran
      EXPECT_EQ(m.state(), before);
      EXPECT_GT(n, 10);
      break;
    }
    auto again = m.undo(false, {}, id);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(m.state(), before);
    EXPECT_TRUE(again->kept.empty()) << again->kept.front().path << ": " << again->kept.front().why;
  }
}

}  // namespace
