// Registering imported threads in the Codex sidebar, on databases with the real program's
// schema: with the desktop program's global state and without it, reuse of what earlier runs
// and the program itself left, the transaction as one unit, and a database the real Codex
// still opens and lists afterwards.
#include "core/codex/sidebar_register.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/base/crc.h"
#include "core/base/file_ops.h"
#include "core/base/json.h"
#include "core/codex/reindex.h"
#include "core/codex/state_db.h"
#include "core/codex/uuid_v7.h"
#include "fixtures/codex_programs.h"
#include "fixtures/codex_store.h"
#include "fixtures/fault_file_ops.h"
#include "fixtures/real_codex_store.h"
#include "support.h"

namespace {

using fixtures::CodexStore;
using fixtures::threadId;
using testing_support::TempDir;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

// The fake host's clock, in milliseconds.
constexpr std::int64_t kNowMs = 1765800000000;

// The rename that puts a new desktop state file in place.
bool stateRename(const std::string& call, const std::string& name) {
  return call == "rename" && name == ".codex-global-state.json";
}

// Folders of the exporting computer under /old/ come to /new/; nothing else maps.
std::string relocate(const std::string& path) {
  return path.rfind("/old/", 0) == 0 ? "/new/" + path.substr(5) : "";
}

Rows query(const CodexStore& store, const std::string& sql) {
  auto db = core::openSqlite(store.path("state_5.sqlite"), SQLITE_OPEN_READONLY);
  if (!db) throw std::runtime_error(db.error().message());
  auto stmt = core::prepareSqlite(db->get(), sql);
  if (!stmt) throw std::runtime_error(stmt.error().message());
  Rows rows;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(stmt->get()); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), c));
      row.emplace_back(text ? text : "NULL");
    }
  }
  return rows;
}

std::string projectOf(const CodexStore& store, const std::string& thread) {
  return query(store, "select project_id from threads where id = '" + thread + "'").at(0).at(0);
}

class SidebarRegisterTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!store_.createDatabase())
      GTEST_SKIP() << "the shared material with the real state database is absent";
  }
  void addThreads(std::initializer_list<unsigned> ns) {
    for (unsigned n : ns)
      store_.addThread({.id = threadId(n), .cwd = "/new/app", .rolloutPath = "/r" + std::to_string(n)});
  }
  core::Result<core::registration> run(const std::map<std::string, core::codexPlace>& places,
                                       const std::unordered_set<std::string>& ids,
                                       core::registerOptions options = {}) {
    return core::registerCodexSidebar(store_.dir(), places, ids, relocate, backupDir_, host_, beforeCommit_,
                                      options);
  }
  core::Json state() const {
    return core::parseJson(testing_support::readFile(store_.path(".codex-global-state.json"))).value();
  }

  TempDir t_;
  CodexStore store_{t_ / "codex"};
  std::string backupDir_ = t_ / "backup";
  core::FakeHost host_ = testing_support::fakeHost(t_ / "home");
  std::function<core::Status(const core::Json&)> beforeCommit_;
};

core::codexPlace project(const std::string& root, const std::string& name = "") {
  return {"project", name, root, ""};
}
core::codexPlace chat(const std::string& hint) {
  return {"chat", "", "", hint};
}

// With the desktop program's state: new projects in both places, existing ones reused
// through their folder key, chats listed with their hints, and nothing for threads the
// import left alone or the database does not have.
TEST_F(SidebarRegisterTest, DesktopStateAndDatabaseTogether) {
  addThreads({1, 2, 3, 4, 5, 6, 7, 8, 10});
  store_.exec(
      "insert into projects (id, name, metadata, position, created_at_ms, updated_at_ms) values "
      "('db-linked', 'Linked', '{}', 4, 1, 1), ('db-rooted', 'Rooted', '{}', 2, 1, 1);"
      "insert into project_roots (project_id, position, path) values ('db-rooted', 0, '/new/rooted');");
  const std::string hostKey = "local:" + store_.dir();
  const std::string before =
      R"({"local-projects":{)"
      R"("local-linked":{"id":"local-linked","name":"Linked","rootPaths":["/new/linked/"]},)"
      R"("local-rooted":{"id":"local-rooted","name":"Rooted","rootPaths":["/new/rooted"]},)"
      R"("local-loose":{"id":"local-loose","name":"Loose","rootPaths":["/new/loose"]}},)"
      R"("project-order":["local-linked","local-rooted","local-loose"],)"
      R"("electron-saved-workspace-roots":["/new/linked/"],)"
      R"("app-server-project-id-by-legacy-project-id-by-host":{")" +
      hostKey + R"(":{"local-linked":"db-linked"}},)" + R"("projectless-thread-ids":[")" + threadId(5) +
      R"("],"other-member":[1,2.5,"x"]})";
  store_.writeGlobalState(before);
  testing_support::writeFile(store_.path(".codex-global-state.json.bak"), before);

  const std::map<std::string, core::codexPlace> places = {
      {threadId(1), project("/old/app")},
      {threadId(2), project("/old/app", "ignored: the project exists by then")},
      {threadId(3), project("/old/linked")},
      {threadId(4), chat("/elsewhere")},
      {threadId(5), chat("/old/notes")},
      {threadId(6), project("/old/rooted")},
      {threadId(7), project("/old/loose")},
      {threadId(8), project("/old/zeta", "Zeta")},
      {threadId(9), project("/old/not-in-db")},
      {threadId(10), project("/old/skipped-by-the-import")},
      {threadId(11), project("/unmapped/folder")},
  };
  std::unordered_set<std::string> ids;
  for (unsigned n = 1; n <= 11; ++n) ids.insert(threadId(n));
  ids.erase(threadId(10));
  store_.addThread({.id = threadId(11), .cwd = "/x", .rolloutPath = "/r11"});

  const auto done = run(places, ids);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->count, 8);
  EXPECT_EQ(done->unregistered, (std::vector<std::string>{threadId(9), threadId(11)}));

  // Two projects created, in the order of their first thread's id, after the highest position.
  const Rows created =
      query(store_,
            "select p.name, p.metadata, p.position, p.created_at_ms, p.updated_at_ms, r.path, "
            "r.position, k.key from projects p join project_roots r on r.project_id = p.id "
            "join project_idempotency_keys k on k.project_id = p.id order by p.position");
  const std::string now = std::to_string(kNowMs);
  EXPECT_EQ(
      created,
      (Rows{{"app", "{}", "5", now, now, "/new/app", "0", "local-4de545ec3ca1f2cda544a18ab28ddc11"},
            {"Zeta", "{}", "6", now, now, "/new/zeta", "0", "local-59c85fb32a619340470ac6daf445d620"}}));
  EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"4"}}));
  const std::string app = query(store_, "select id from projects where name = 'app'").at(0).at(0);
  const std::string zeta = query(store_, "select id from projects where name = 'Zeta'").at(0).at(0);
  EXPECT_EQ(projectOf(store_, threadId(1)), app);
  EXPECT_EQ(projectOf(store_, threadId(2)), app);
  EXPECT_EQ(projectOf(store_, threadId(3)), "db-linked");  // through the id map
  EXPECT_EQ(projectOf(store_, threadId(6)), "db-rooted");  // through its root
  EXPECT_EQ(projectOf(store_, threadId(7)), "NULL");       // the desktop program's only
  EXPECT_EQ(projectOf(store_, threadId(8)), zeta);
  EXPECT_EQ(projectOf(store_, threadId(10)), "NULL");

  const core::Json s = state();
  const std::string appKey = "local-4de545ec3ca1f2cda544a18ab28ddc11";
  const std::string zetaKey = "local-59c85fb32a619340470ac6daf445d620";
  EXPECT_EQ(
      s["local-projects"][appKey],
      core::Json::parse(R"({"id":")" + appKey + R"(","name":"app","rootPaths":["/new/app"],"createdAt":)" +
                        now + R"(,"updatedAt":)" + now + "}"));
  EXPECT_EQ(s["local-projects"][zetaKey]["name"], "Zeta");
  EXPECT_EQ(s["local-projects"].size(), 5u);
  EXPECT_EQ(s["project-order"], core::Json({"local-linked", "local-rooted", "local-loose", appKey, zetaKey}));
  EXPECT_EQ(s["electron-saved-workspace-roots"], core::Json({"/new/linked/", "/new/app", "/new/zeta"}));
  EXPECT_EQ(s["app-server-project-id-by-legacy-project-id-by-host"][hostKey],
            core::Json({{"local-linked", "db-linked"}, {appKey, app}, {zetaKey, zeta}}));
  const auto assigned = [&](int n) { return s["thread-project-assignments"][threadId(n)]["projectId"]; };
  EXPECT_EQ(assigned(1), appKey);
  EXPECT_EQ(assigned(2), appKey);
  EXPECT_EQ(assigned(3), "local-linked");
  EXPECT_EQ(assigned(6), "local-rooted");
  EXPECT_EQ(assigned(7), "local-loose");
  EXPECT_EQ(assigned(8), zetaKey);
  EXPECT_EQ(s["thread-project-assignments"][threadId(1)]["projectKind"], "local");
  EXPECT_EQ(s["thread-project-assignments"].size(), 6u);
  EXPECT_EQ(s["projectless-thread-ids"], core::Json({threadId(5), threadId(4)}));
  EXPECT_EQ(s["thread-workspace-root-hints"],
            core::Json({{threadId(4), host_.homeDir + "/Documents/Codex"}, {threadId(5), "/new/notes"}}));
  EXPECT_EQ(s["other-member"], core::Json::parse(R"([1,2.5,"x"])"));

  // The twin holds what the state file holds; the backups what was there before.
  EXPECT_EQ(testing_support::readFile(store_.path(".codex-global-state.json.bak")),
            testing_support::readFile(store_.path(".codex-global-state.json")));
  EXPECT_EQ(testing_support::readFile(backupDir_ + "/.codex-global-state.json"), before);
  EXPECT_TRUE(std::filesystem::exists(backupDir_ + "/state_5.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(backupDir_ + "/state_5.sqlite-shm"));
}

// Codex used from the terminal only: no global state, so the database alone is written and
// no state file appears. Projects the database already holds are reused, by the key an
// earlier run gave them or by their root, and a second run adds nothing.
TEST_F(SidebarRegisterTest, DatabaseOnlyAndReusedOnEveryRun) {
  addThreads({1, 2, 3, 4});
  store_.exec(
      "insert into projects (id, name, metadata, position, created_at_ms, updated_at_ms) values "
      "('made-by-codex', 'api', '{}', 0, 1, 1), ('earlier-run', 'app', '{}', 1, 1, 1);"
      "insert into project_roots (project_id, position, path) values ('made-by-codex', 0, '/srv/api/'),"
      "('earlier-run', 0, '/elsewhere/app');"
      "insert into project_idempotency_keys (key, project_id, created_at_ms) values "
      "('local-4de545ec3ca1f2cda544a18ab28ddc11', 'earlier-run', 1), ('cli-key', 'made-by-codex', 1),"
      "('local-59c85fb32a619340470ac6daf445d620', 'deleted-since', 1);");
  const auto relocateOwn = [](const std::string& p) {
    return p == "/old/api" ? std::string("/srv/api") : relocate(p);
  };
  const std::map<std::string, core::codexPlace> places = {{threadId(1), project("/old/app")},
                                                          {threadId(2), project("/old/api")},
                                                          {threadId(3), project("/old/zeta")},
                                                          {threadId(4), chat("/old/notes")}};
  const std::unordered_set<std::string> ids = {threadId(1), threadId(2), threadId(3), threadId(4)};
  for (int round = 0; round < 2; ++round) {
    const auto done =
        core::registerCodexSidebar(store_.dir(), places, ids, relocateOwn, backupDir_, host_, {});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->count, 4);
    EXPECT_EQ(projectOf(store_, threadId(1)), "earlier-run");
    EXPECT_EQ(projectOf(store_, threadId(2)), "made-by-codex");
    EXPECT_EQ(projectOf(store_, threadId(4)), "NULL");
    // The key left by a deleted project now names the new one.
    EXPECT_EQ(query(store_,
                    "select p.name, r.path from projects p join project_roots r on r.project_id = p.id join "
                    "project_idempotency_keys k on k.project_id = p.id where k.key = "
                    "'local-59c85fb32a619340470ac6daf445d620'"),
              (Rows{{"zeta", "/new/zeta"}}));
    EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"3"}}));
    EXPECT_EQ(query(store_, "select count(*) from project_idempotency_keys"), (Rows{{"3"}}));
    EXPECT_FALSE(std::filesystem::exists(store_.path(".codex-global-state.json")));
  }
}

// A run whose database changes were committed but whose state file could not be written:
// the next run finds the projects in the database and completes the state with them.
TEST_F(SidebarRegisterTest, RunAfterAFailedStateWriteCompletesIt) {
  addThreads({1});
  store_.writeGlobalState("{}");
  const std::map<std::string, core::codexPlace> places = {{threadId(1), project("/old/app")}};
  {
    fixtures::FaultFileOps disk;
    disk.failWhen(stateRename, EIO);
    core::scopedFileOps seam(disk);
    ASSERT_FALSE(run(places, {threadId(1)}));
  }
  EXPECT_EQ(testing_support::readFile(store_.path(".codex-global-state.json")), "{}");
  const std::string dbId = projectOf(store_, threadId(1));
  EXPECT_NE(dbId, "NULL");

  const auto done = run(places, {threadId(1)});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"1"}}));
  const core::Json s = state();
  const std::string key = "local-4de545ec3ca1f2cda544a18ab28ddc11";
  EXPECT_EQ(s["local-projects"][key]["rootPaths"], core::Json({"/new/app"}));
  EXPECT_EQ(s["app-server-project-id-by-legacy-project-id-by-host"]["local:" + store_.dir()][key], dbId);
  EXPECT_EQ(s["thread-project-assignments"][threadId(1)]["projectId"], key);
}

// The caller records what the registration changes before the commit: what it is told is
// what the database and the state file then hold. A caller that cannot record it stops the
// registration before anything changes; a state file that cannot be written after the
// commit was still recorded in full.
TEST_F(SidebarRegisterTest, BeforeCommitIsToldWhatIsCommitted) {
  addThreads({1, 2});
  store_.writeGlobalState("{}");
  const std::map<std::string, core::codexPlace> places = {{threadId(1), project("/old/app")},
                                                          {threadId(2), chat("/old/notes")}};
  const std::unordered_set<std::string> ids = {threadId(1), threadId(2)};
  const std::string statePath = store_.path(".codex-global-state.json");
  std::vector<core::Json> told;
  const auto answering = [&](core::Status answer) {
    return [&told, answer](const core::Json& changes) {
      told.push_back(changes);
      return answer;
    };
  };

  beforeCommit_ = answering(core::unexpected(core::Error("the journal cannot be written")));
  const auto refused = run(places, ids);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the journal cannot be written");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["projects"].size(), 1u) << core::writeJson(told[0]);
  EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"0"}}));
  EXPECT_EQ(projectOf(store_, threadId(1)), "NULL");
  EXPECT_EQ(testing_support::readFile(statePath), "{}");

  // The state file cannot be written: the commit stays, and was told whole.
  beforeCommit_ = answering({});
  {
    fixtures::FaultFileOps disk;
    disk.failWhen(stateRename, EIO);
    core::scopedFileOps seam(disk);
    ASSERT_FALSE(run(places, ids));
  }
  ASSERT_EQ(told.size(), 2u);
  const core::Json& unwritten = told[1];
  const std::string dbId = projectOf(store_, threadId(1));
  EXPECT_EQ(
      unwritten["projects"],
      core::Json::parse(R"([{"id":")" + dbId + R"(","key":"local-4de545ec3ca1f2cda544a18ab28ddc11"}])"));
  EXPECT_EQ(unwritten["links"], core::Json::parse(R"([{"thread":")" + threadId(1) +
                                                  R"(","before":null,"after":")" + dbId + R"("}])"));
  EXPECT_EQ(unwritten["stateProjects"].size(), 1u);
  EXPECT_EQ(unwritten["projectless"], core::Json({threadId(2)}));
  EXPECT_TRUE(unwritten["stateSize"].is_number() && unwritten["stateCrc"].is_number())
      << core::writeJson(unwritten);
  EXPECT_EQ(testing_support::readFile(statePath), "{}");

  // Written: the size and sum told are those of the file, the rest is what the run returns.
  const auto done = run(places, ids);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], done->changes);
  const std::string written = testing_support::readFile(statePath);
  EXPECT_EQ(told[2]["stateSize"], written.size());
  EXPECT_EQ(told[2]["stateCrc"], core::crc32Of(written));
  EXPECT_EQ(told[2]["links"][0]["after"], projectOf(store_, threadId(1)));
}

// The backup is the whole database as the registration found it, in one file: the rows Codex
// left in its write-ahead log are in it though the log is checkpointed and emptied right before
// it would be copied, and the registration's own changes are not.
TEST_F(SidebarRegisterTest, TheBackupIsTheWholeDatabaseThoughCodexCheckpointsMeanwhile) {
  store_.keepWal(true);
  for (unsigned n = 1; n <= 30; ++n) addThreads({n});
  fixtures::FaultFileOps ops;
  ops.before([](const std::string& call,
                const std::string& name) { return call == "open" && name == "state_5.sqlite-wal"; },
             [this] { store_.checkpoint(); });
  {
    core::scopedFileOps installed(ops);
    const auto done = run({{threadId(1), project("/old/app")}}, {threadId(1)});
    ASSERT_TRUE(done) << done.error().message();
  }
  EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"1"}}));
  std::vector<std::string> saved;
  for (const auto& e : std::filesystem::directory_iterator(backupDir_)) saved.push_back(e.path().filename());
  EXPECT_EQ(saved, std::vector<std::string>{"state_5.sqlite"});
  auto backup = core::openSqlite(backupDir_ + "/state_5.sqlite", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(backup) << backup.error().message();
  EXPECT_EQ(core::firstInt(backup->get(), "select count(*) from threads"), 30);
  EXPECT_EQ(core::firstInt(backup->get(), "select count(*) from projects"), 0);
  EXPECT_EQ(core::sqliteRows(backup->get(), "PRAGMA integrity_check"), (Rows{{"ok"}}));
}

// Failures before the commit leave the database and the state file as they were.
TEST_F(SidebarRegisterTest, FailuresChangeNothing) {
  addThreads({1});
  store_.writeGlobalState("{}");
  const std::map<std::string, core::codexPlace> places = {{threadId(1), project("/old/app")}};

  // Another program holds the write lock: the registration waits, then gives up.
  {
    auto other = core::openSqlite(store_.path("state_5.sqlite"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other);
    ASSERT_EQ(sqlite3_exec(other->get(), "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto locked = run(places, {threadId(1)}, {.busyTimeout = 300ms});
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().message().find("locked"), std::string::npos) << locked.error().message();
  }
  EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"0"}}));

  // The second of the three inserts fails: the first is rolled back with it.
  store_.exec("drop table project_roots");
  const auto broken = run(places, {threadId(1)});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("登记 Codex 项目失败：", 0), 0u) << broken.error().message();
  EXPECT_EQ(query(store_, "select count(*) from projects"), (Rows{{"0"}}));
  EXPECT_EQ(projectOf(store_, threadId(1)), "NULL");
  EXPECT_EQ(testing_support::readFile(store_.path(".codex-global-state.json")), "{}");

  store_.writeGlobalState("{\"local-projects\":");
  std::filesystem::remove_all(backupDir_);
  const auto unreadable = run(places, {threadId(1)});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message().rfind("读取 Codex 侧边栏状态失败：", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(backupDir_));
}

TEST(UuidV7Test, TimeVersionAndVariantInTheirBits) {
  std::array<unsigned char, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(core::uuidV7Text(0x0123456789ab, ones), "01234567-89ab-7fff-bfff-ffffffffffff");
  EXPECT_EQ(core::uuidV7Text(0, {}), "00000000-0000-7000-8000-000000000000");

  core::FakeHost host = testing_support::fakeHost("/nowhere");
  const auto a = core::uuidV7(host);
  const auto b = core::uuidV7(host);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // 1765800000000 ms is 0x019b21e1ba00.
  EXPECT_EQ(a->substr(0, 13), "019b21e1-ba00");
  EXPECT_EQ((*a)[14], '7');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
}

// The registration leaves a database that the real Codex opens: it lists the new project
// with its root and, filtered by it, the threads linked to it.
TEST(CodexServerTest, RegisteredProjectsAreListedByCodex) {
  CODEX_PEER_OR_SKIP(codex);
  TempDir t;
  fixtures::RealCodexStore store(t / "codex", codex);
  const std::string first = store.addRollout("cli", "first");
  const std::string second = store.addRollout("exec", "second");
  const std::string third = store.addRollout("cli", "third");
  {
    auto listed = core::listCodexThreads(*store.open());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 3u);
  }
  const std::map<std::string, core::codexPlace> places = {
      {first, project("/old/app", "App")}, {second, project("/old/app", "App")}, {third, chat("/old/notes")}};
  const auto done = core::registerCodexSidebar(store.dir(), places, {first, second, third}, relocate,
                                               t / "backup", store.host(), {});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->count, 3);

  auto client = store.open(/*experimental=*/true);
  core::Json projects;
  ASSERT_TRUE(client->call("project/list", core::OrderedJson::object(), &projects));
  ASSERT_EQ(projects["data"].size(), 1u) << projects.dump();
  const core::Json& p = projects["data"][0];
  EXPECT_EQ(p["name"], "App");
  EXPECT_EQ(p["roots"], core::Json::parse(R"([{"path":"/new/app"}])"));
  core::Json members;
  ASSERT_TRUE(client->call(
      "thread/list", {{"projectId", p["id"]}, {"sourceKinds", {"cli", "exec"}}, {"limit", 100}}, &members));
  std::set<std::string> ids;
  for (const core::Json& th : members["data"]) ids.insert(th["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{first, second}));
  EXPECT_FALSE(std::filesystem::exists(store.dir() + "/.codex-global-state.json"));
}

}  // namespace
