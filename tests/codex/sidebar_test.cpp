// The Codex sidebar view: folder keys, the global-state readers, and codexSidebar over stores
// built on disk with the real program's database schema and an older one.
#include "core/codex/sidebar.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "core/base/file_ops.h"
#include "core/base/json.h"
#include "core/codex/state_db.h"
#include "fixtures/codex_store.h"
#include "fixtures/fault_file_ops.h"
#include "support.h"

namespace {

using fixtures::CodexStore;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;
using testing_support::TempDir;
using Thread = CodexStore::Thread;

// Shorthand for fixtures::threadId. The expectations call tid(n) again rather than keeping the ids
// made for addThread, so they rely on it giving the same id for the same n.
std::string tid(unsigned n) {
  return fixtures::threadId(n);
}

// Collects only the bare names of a folder's direct entries into a sorted set. TearDown uses it to
// require an empty temporary folder, and the write-ahead-log test compares two snapshots of the
// store folder to show that no companion file appeared.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(NormPathTest, StripsPrefixAndTrailingSeparatorsFoldingCaseOnlyWhereTheStyleDoes) {
  const auto win = core::PathStyle::windows();
  const auto linux = core::PathStyle::posix();
  const auto mac = core::PathStyle::posix(true);
  const struct {
    core::PathStyle style;
    const char* path;
    const char* key;
  } cases[] = {
      {win, "C:\\Work\\App\\", "c:\\work\\app"},
      {win, "\\\\?\\C:\\Work\\App/\\", "c:\\work\\app"},
      {win, "C:\\ÄRGER", "c:\\ärger"},
      {win, "C:\\", "c:"},
      {linux, "/Work/App//", "/Work/App"},
      {linux, "/work/a\\", "/work/a\\"},  // a backslash is part of a POSIX name
      {linux, "\\\\?\\x", "\\\\?\\x"},
      {mac, "/Users/Ana/App/", "/users/ana/app"},
      {linux, "", ""},
  };
  // Streaming the input path names the failing row of the table.
  for (const auto& c : cases) EXPECT_EQ(core::normPath(c.path, c.style), c.key) << c.path;
}

// gsMap hands back a reference to an object member, creating a missing one or replacing one of
// another type. gsList reads only arrays and never writes into the state. str gives text only for
// JSON strings.
TEST(GlobalStateTest, AccessorsTreatOtherTypesAsAbsent) {
  core::Json state = *core::parseJson(R"({"m":[1],"l":{"a":1},"ok":{"x":1},"list":["a",2]})");
  EXPECT_EQ(core::gsMap(state, "ok"), *core::parseJson(R"({"x":1})"));
  EXPECT_EQ(core::gsMap(state, "m"), core::Json::object());
  // The array under "m" is gone, so the earlier gsMap call changed the state itself.
  EXPECT_EQ(state["m"], core::Json::object());  // replaced in place
  // Writing through the returned reference lands in state, which the next line checks.
  core::gsMap(state, "new")["k"] = "v";
  EXPECT_EQ(state["new"]["k"], "v");

  EXPECT_EQ(core::gsList(state, "list").size(), 2u);
  EXPECT_TRUE(core::gsList(state, "l").empty());
  EXPECT_TRUE(core::gsList(state, "missing").empty());
  // Unlike gsMap, gsList leaves a missing key missing and a wrong-typed member as it was.
  EXPECT_FALSE(state.contains("missing"));  // nothing stored
  EXPECT_TRUE(state["l"].is_object());

  EXPECT_EQ(core::str(core::Json("t")), "t");
  // Numbers, null, booleans, arrays and objects all read as empty text, even an array holding a
  // string.
  for (const char* other : {"1", "null", "true", "[\"t\"]", "{}"})
    EXPECT_EQ(core::str(*core::parseJson(other)), "");
}

// gsProjects files each text root under its normPath key, so a project with two roots appears
// twice. Here p1 gives two entries, p2 gives "c:\\beta" and, for its numeric root, the empty key.
// p3's root string and the non-object p4 give none, so there are 4 entries.
TEST(GlobalStateTest, ProjectsByFolderKey) {
  core::Json state = *core::parseJson(R"({"local-projects":{
      "p1":{"name":"Alpha","rootPaths":["C:\\Work\\Alpha\\","D:\\alpha2"],"other":1},
      "p2":{"name":7,"rootPaths":[5,"C:\\Beta"]},
      "p3":{"name":"Gamma","rootPaths":"C:\\Gamma"},
      "p4":"not an object"}})");
  const auto byFolder = core::gsProjects(state, core::PathStyle::windows());
  ASSERT_EQ(byFolder.size(), 4u);
  // The root keeps the spelling written in the state, trailing backslash included; only the key is
  // normalized.
  EXPECT_EQ(byFolder.at("c:\\work\\alpha").root, "C:\\Work\\Alpha\\");
  EXPECT_EQ(byFolder.at("c:\\work\\alpha").name, "Alpha");
  EXPECT_EQ(byFolder.at("d:\\alpha2").id, "p1");
  // A name that is not text reads as empty.
  EXPECT_EQ(byFolder.at("c:\\beta").name, "");
  EXPECT_EQ(byFolder.at("").root, "");  // a root that is not text

  // Like gsMap, gsProjects creates the missing "local-projects" member as an empty object.
  core::Json bare = core::Json::object();
  EXPECT_TRUE(core::gsProjects(bare, core::PathStyle::posix()).empty());
  EXPECT_EQ(bare["local-projects"], core::Json::object());
}

TEST(GlobalStateTest, ReadReportsMissingAndMalformedFiles) {
  TempDir t;
  CodexStore store(t / ".codex");
  // An absent file is reported as not_found, which callers can tell apart from a malformed one.
  auto missing = core::readGlobalState(store.dir());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(core::ErrorKind::not_found));
  // Truncated JSON, an array, an empty file and a bare string all fail: only a JSON object is
  // accepted.
  for (const char* bad : {"{\"a\":", "[1,2]", "", "\"text\""}) {
    store.writeGlobalState(bad);
    EXPECT_FALSE(core::readGlobalState(store.dir())) << bad;
  }
  store.writeGlobalState(R"({"projectless-thread-ids":["x"]})");
  auto ok = core::readGlobalState(store.dir());
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["projectless-thread-ids"][0], "x");
}

// The fake host's temporary folder is a private tmp_, so TearDown can prove that each sidebar call
// removed the database copy it made there.
class CodexSidebarTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before any copy is placed in it.
    std::filesystem::create_directories(tmp_);
    host_.temp = tmp_;
    if (!store_.createDatabase())
      GTEST_SKIP() << "the shared material with the real state database is absent";
  }
  // Every call leaves the temporary folder as it found it.
  void TearDown() override {
    // A skipped test ran nothing, so the emptiness check applies only to tests that ran.
    if (!IsSkipped()) {
      EXPECT_THAT(entries(tmp_), IsEmpty());
    }
  }

  core::Result<core::sidebarView> sidebar() { return core::codexSidebar(store_.dir(), host_); }

  TempDir t_;
  std::string tmp_ = t_ / "tmp";
  CodexStore store_{t_ / ".codex"};
  core::FakeHost host_ = testing_support::fakeHost(t_ / "home");
};

// Top-level threads are placed from the global state: the projectless list wins over a matching
// folder, an assignment must be an object with a projectId, and otherwise the cwd is matched
// against project roots and saved workspace roots. Sub-threads are shown under a top-level
// ancestor, found through a spawn edge or the rollout's first line.
TEST_F(CodexSidebarTest, PlacesThreadsAndLinksSubThreads) {
  store_.writeGlobalState(R"({
    "local-projects": {
      "pa": {"name": "Alpha", "rootPaths": ["/w/app"]},
      "pb": {"name": "Beta", "rootPaths": ["", "/w/b"]}},
    "projectless-thread-ids": [")" +
                          tid(1) + R"(", 42],
    "thread-project-assignments": {")" +
                          tid(2) + R"(": {"projectId": "pb"}, ")" + tid(7) + R"(": "pb"},
    "thread-workspace-root-hints": {")" +
                          tid(1) + R"(": "/w/hint"},
    "electron-saved-workspace-roots": ["/w/saved/site/", 3]})");
  // Top-level threads.
  store_.addThread({.id = tid(1),
                    .cwd = "/w/app",
                    .name = "Named",
                    .title = "Title",
                    .updatedAtMs = 1700000000123,
                    .originator = "Codex Work Desktop"});
  store_.addThread({.id = tid(2),
                    .cwd = "/elsewhere",
                    .name = "",
                    .title = "Title2",
                    .updatedAt = 1700000001,
                    .originator = "codex_cli_rs"});
  // With updated_at_ms null, recent falls back to updated_at in seconds: 1700000001 becomes
  // 1700000001000.
  store_.exec("update threads set updated_at_ms = null where id = '" + tid(2) + "'");
  // A null thread_source still counts as a top-level thread.
  store_.addThread({.id = tid(3), .cwd = "/w/app/", .preview = "Prompt3", .threadSource = std::nullopt});
  store_.addThread({.id = tid(4), .cwd = "/w/saved/site", .threadSource = "vscode"});
  // Archived top-level threads are hidden and counted in hidden.
  store_.addThread({.id = tid(5), .cwd = "/w/app", .archived = true});
  // An empty preview also hides a thread.
  store_.addThread({.id = tid(6), .cwd = "/w/app", .preview = ""});
  store_.addThread({.id = tid(7), .cwd = "/nowhere"});  // its assignment is not an object
  store_.addThread({.id = tid(8), .cwd = "/W/APP"});    // Linux folders differ by case
  // Sub-threads: by spawn edge (archived, and a grandchild of another kind), by the first line
  // of the rollout (plain, and only found compressed), one under a hidden thread, one orphan.
  store_.addThread({.id = tid(11), .cwd = "/w/sub", .archived = true, .threadSource = "subagent"});
  // Arguments are child, then parent, as the parents map below confirms.
  store_.addSpawnEdge(tid(11), tid(3));
  // A grandchild through another sub-thread; its parent is expected to be the top-level tid(3),
  // not tid(11).
  store_.addThread({.id = tid(12), .cwd = "/w/sub2"});
  store_.addSpawnEdge(tid(12), tid(11));
  // The third argument of sessionMetaLine names the parent, which tid(13) is expected to get as
  // tid(2).
  const std::string plain =
      store_.addRollout(tid(13), fixtures::sessionMetaLine(tid(13), "/w", tid(2)) + "\n");
  store_.addThread({.id = tid(13), .cwd = "/w/x", .threadSource = "subagent", .rolloutPath = plain});
  // Only the compressed rollout exists, and the row names the path without the four-character
  // suffix, so the parent is found only if the compressed file is tried.
  const std::string zst =
      store_.addRollout(tid(14), fixtures::sessionMetaLine(tid(14), "/w", tid(1)) + "\n", /*zst=*/true);
  store_.addThread({.id = tid(14),
                    .threadSource = "guardian_review",
                    .rolloutPath = zst.substr(0, zst.size() - 4)});  // names the uncompressed file
  // Its parent tid(5) is hidden, so this sub-thread is neither shown nor counted.
  store_.addThread({.id = tid(15), .threadSource = "subagent"});
  store_.addSpawnEdge(tid(15), tid(5));
  // No edge and no rollout: an orphan, left out.
  store_.addThread({.id = tid(16), .threadSource = "subagent"});

  const auto view = sidebar();
  ASSERT_TRUE(view);
  EXPECT_THAT(view->shown,
              UnorderedElementsAre(tid(1), tid(2), tid(3), tid(4), tid(11), tid(12), tid(13), tid(14)));
  EXPECT_EQ(view->hidden, 4);  // 5, 6, 7, 8
  ASSERT_EQ(view->places.size(), 4u);
  // Places exist only for top-level threads; sub-threads get a parent instead.
  const auto& p = view->places;
  EXPECT_EQ(p.at(tid(1)).Kind, "chat");  // listed as a chat although its folder is Alpha's
  EXPECT_EQ(p.at(tid(1)).Hint, "/w/hint");
  EXPECT_EQ(p.at(tid(1)).Project, "");
  EXPECT_EQ(p.at(tid(2)).Kind, "project");
  EXPECT_EQ(p.at(tid(2)).Project, "Beta");
  // The empty first root of pb is not used as the root.
  EXPECT_EQ(p.at(tid(2)).Root, "/w/b");
  EXPECT_EQ(p.at(tid(3)).Project, "Alpha");
  EXPECT_EQ(p.at(tid(3)).Root, "/w/app");
  // A saved workspace root makes a project named after the folder's last part, and Root keeps the
  // saved spelling with its trailing slash.
  EXPECT_EQ(p.at(tid(4)).Project, "site");
  EXPECT_EQ(p.at(tid(4)).Root, "/w/saved/site/");
  EXPECT_EQ(p.at(tid(4)).Hint, "");

  // Each shown sub-thread maps to its top-level ancestor.
  EXPECT_THAT(view->parents, UnorderedElementsAre(std::pair(tid(11), tid(3)), std::pair(tid(12), tid(3)),
                                                  std::pair(tid(13), tid(2)), std::pair(tid(14), tid(1))));
  // A name wins over a title, an empty name falls back to the title, and tid(3) gets its preview.
  EXPECT_THAT(view->titles,
              UnorderedElementsAre(std::pair(tid(1), "Named"), std::pair(tid(2), "Title2"),
                                   std::pair(tid(3), "Prompt3"), std::pair(tid(4), "Fix the build")));
  EXPECT_EQ(view->recent.at(tid(1)), 1700000000123);
  // Seconds from updated_at are scaled to milliseconds.
  EXPECT_EQ(view->recent.at(tid(2)), 1700000001000);
  EXPECT_EQ(view->recent.size(), 4u);
  EXPECT_THAT(view->workMode, UnorderedElementsAre(std::pair(tid(1), true), std::pair(tid(2), false),
                                                   std::pair(tid(3), false), std::pair(tid(4), false)));
  // cwds covers all eight shown threads, sub-threads included, and keeps each cwd exactly as
  // stored.
  EXPECT_EQ(view->cwds.size(), 8u);
  EXPECT_EQ(view->cwds.at(tid(11)), "/w/sub");
  EXPECT_EQ(view->cwds.at(tid(3)), "/w/app/");
}

// A chain of 21 sub-threads under tid(0) is followed for 20 generations only, and a two-thread
// cycle must end without reaching any top-level thread.
TEST_F(CodexSidebarTest, SubThreadChainsAreFollowedTwentyGenerations) {
  store_.writeGlobalState(R"({"projectless-thread-ids":[")" + tid(0) + R"("]})");
  store_.addThread({.id = tid(0)});
  for (int g = 1; g <= 21; ++g) {
    store_.addThread({.id = tid(g), .threadSource = "subagent"});
    store_.addSpawnEdge(tid(g), tid(g - 1));
  }
  // A cycle reaches no top-level thread and ends.
  store_.addThread({.id = tid(100), .threadSource = "subagent"});
  store_.addThread({.id = tid(101), .threadSource = "subagent"});
  store_.addSpawnEdge(tid(100), tid(101));
  store_.addSpawnEdge(tid(101), tid(100));
  const auto view = sidebar();
  ASSERT_TRUE(view);
  // 21 is tid(0) plus generations 1 to 20; generation 21 is past the limit.
  EXPECT_EQ(view->shown.size(), 21u);
  EXPECT_TRUE(view->shown.count(tid(20)));
  EXPECT_FALSE(view->shown.count(tid(21)));
  // Generation 20 is linked to the root of its chain, not to its direct parent.
  EXPECT_EQ(view->parents.at(tid(20)), tid(0));
  // Sub-threads that are not reached, tid(21) and the cycle, are not counted as hidden.
  EXPECT_EQ(view->hidden, 0);
}

TEST(CodexSidebarStyleTest, WindowsFoldersMatchIgnoringCaseSeparatorAndLongPrefix) {
  TempDir t;
  CodexStore store(t / ".codex");
  if (!store.createDatabase()) GTEST_SKIP() << "the shared material is absent";
  core::FakeHost host = testing_support::fakeHost(t / "home");
  host.pathStyle = core::PathStyle::windows();
  store.writeGlobalState(R"({"local-projects":{"p":{"name":"App","rootPaths":["C:\\Work\\App"]}},
      "electron-saved-workspace-roots":["D:\\Saved\\Site\\"]})");
  store.addThread({.id = tid(1), .cwd = "c:\\work\\app\\"});
  store.addThread({.id = tid(2), .cwd = "\\\\?\\C:\\Work\\App"});
  store.addThread({.id = tid(3), .cwd = "d:\\saved\\SITE"});
  const auto view = core::codexSidebar(store.dir(), host);
  ASSERT_TRUE(view);
  // Root takes the project's spelling, not the thread's lowercase cwd.
  EXPECT_EQ(view->places.at(tid(1)).Root, "C:\\Work\\App");
  EXPECT_EQ(view->places.at(tid(2)).Project, "App");
  // The project name comes from the thread's own cwd ("SITE"), while Root keeps the saved root's
  // spelling.
  EXPECT_EQ(view->places.at(tid(3)).Project, "SITE");
  EXPECT_EQ(view->places.at(tid(3)).Root, "D:\\Saved\\Site\\");
}

// The older schema has no name, update-time-in-milliseconds or originator columns in use. Titles
// come from the preview even when a name is given, recent is 0 and workMode is false. Spawn edges
// still place sub-threads.
TEST(CodexSidebarSchemaTest, OlderDatabaseGivesPreviewTitlesWithoutTimesOrWorkMode) {
  TempDir t;
  CodexStore store(t / ".codex");
  // The result is not checked, so this test does not skip when createDatabase fails.
  store.createDatabase(CodexStore::Schema::old);
  store.writeGlobalState(R"({"local-projects":{"p":{"name":"App","rootPaths":["/w/app"]}}})");
  store.addThread({.id = tid(1),
                   .cwd = "/w/app",
                   .preview = "First prompt",
                   .name = "ignored",
                   .updatedAt = 1700000000,
                   .originator = "Codex Work"});
  store.addThread({.id = tid(2), .cwd = "/w/app", .threadSource = "subagent"});
  store.addSpawnEdge(tid(2), tid(1));
  const auto view = core::codexSidebar(store.dir(), testing_support::fakeHost(t / "home"));
  ASSERT_TRUE(view);
  EXPECT_THAT(view->shown, UnorderedElementsAre(tid(1), tid(2)));
  EXPECT_EQ(view->titles.at(tid(1)), "First prompt");
  EXPECT_EQ(view->recent.at(tid(1)), 0);
  EXPECT_FALSE(view->workMode.at(tid(1)));
}

// With no global state file, a thread in a named folder becomes a project named after that folder.
// An empty cwd, the home folder itself and "/" become chats with no root. Archived and
// empty-preview threads are hidden, 2 here.
TEST_F(CodexSidebarTest, WithoutGlobalStateTheDatabaseAloneDecides) {
  const std::string home = t_ / "home";
  std::filesystem::create_directories(home + "/code/app");
  store_.addThread({.id = tid(1), .cwd = home + "/code/app", .name = "App work"});
  store_.addThread({.id = tid(2), .cwd = ""});
  store_.addThread({.id = tid(3), .cwd = home});
  store_.addThread({.id = tid(4), .cwd = "/"});
  store_.addThread({.id = tid(5), .cwd = home + "/code/app", .archived = true});
  store_.addThread({.id = tid(6), .cwd = home + "/code/app", .preview = ""});
  store_.addThread({.id = tid(7), .cwd = "/srv/data-pipeline/"});
  store_.addThread({.id = tid(8), .archived = true, .threadSource = "subagent"});
  store_.addSpawnEdge(tid(8), tid(1));
  const auto view = sidebar();
  ASSERT_TRUE(view);
  EXPECT_THAT(view->shown, UnorderedElementsAre(tid(1), tid(2), tid(3), tid(4), tid(7), tid(8)));
  EXPECT_EQ(view->hidden, 2);
  EXPECT_EQ(view->places.at(tid(1)).Kind, "project");
  EXPECT_EQ(view->places.at(tid(1)).Project, "app");
  EXPECT_EQ(view->places.at(tid(1)).Root, home + "/code/app");
  EXPECT_EQ(view->titles.at(tid(1)), "App work");
  for (int chat : {2, 3, 4}) {
    EXPECT_EQ(view->places.at(tid(chat)).Kind, "chat") << chat;
    EXPECT_EQ(view->places.at(tid(chat)).Root, "") << chat;
  }
  // The project name drops the trailing slash, and Root keeps it.
  EXPECT_EQ(view->places.at(tid(7)).Project, "data-pipeline");
  EXPECT_EQ(view->places.at(tid(7)).Root, "/srv/data-pipeline/");
  // An archived sub-thread is still shown under its parent.
  EXPECT_EQ(view->parents.at(tid(8)), tid(1));
}

// tid(2) is committed only to the write-ahead log. The view must include it, yet leave the
// folder's entries and both files' bytes unchanged, so the read works on a copy.
TEST_F(CodexSidebarTest, NewestRowsInTheWriteAheadLogAreReadWithoutTouchingTheLiveDatabase) {
  store_.writeGlobalState(R"({"local-projects":{"p":{"name":"App","rootPaths":["/w/app"]}}})");
  store_.addThread({.id = tid(1), .cwd = "/w/app"});
  store_.keepWal(true);
  store_.addThread({.id = tid(2), .cwd = "/w/app", .name = "Only in the log"});
  // Guards the precondition; without a log file the test would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(store_.path("state_5.sqlite-wal")));
  const std::string db = testing_support::readFile(store_.path("state_5.sqlite"));
  const std::string wal = testing_support::readFile(store_.path("state_5.sqlite-wal"));
  const std::set<std::string> before = entries(store_.dir());

  const auto view = sidebar();
  ASSERT_TRUE(view);
  EXPECT_THAT(view->shown, UnorderedElementsAre(tid(1), tid(2)));
  EXPECT_EQ(view->titles.at(tid(2)), "Only in the log");
  EXPECT_EQ(entries(store_.dir()), before);
  EXPECT_EQ(testing_support::readFile(store_.path("state_5.sqlite")), db);
  EXPECT_EQ(testing_support::readFile(store_.path("state_5.sqlite-wal")), wal);
}

// The copy is one committed state of the database though Codex checkpoints while it is taken:
// the rows only in the write-ahead log are in it even when the log is moved into the file and
// emptied right before the log would be copied, and the copy is sound.
TEST_F(CodexSidebarTest, TheCopyHoldsEveryCommittedRowThoughCodexCheckpointsMeanwhile) {
  // The hook runs a checkpoint just as the copy opens the -wal file. The rows move into the main
  // file after it was copied, and the log is emptied before its own copy, so a naive copy would
  // lose them.
  store_.keepWal(true);
  for (unsigned n = 1; n <= 30; ++n) store_.addThread({.id = tid(n), .cwd = "/w/app"});
  fixtures::FaultFileOps ops;
  ops.before([](const std::string& call,
                const std::string& name) { return call == "open" && name == "state_5.sqlite-wal"; },
             [this] { store_.checkpoint(); });
  // The hook stays installed until the end of the test body.
  core::scopedFileOps installed(ops);
  // The copy is destroyed at the end of the test, and TearDown then finds the temporary folder
  // empty.
  auto copy = core::openCodexDBCopy(store_.dir(), host_);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(core::firstInt(copy->get(), "select count(*) from threads"), 30);
  EXPECT_EQ(core::sqliteRows(copy->get(), "PRAGMA integrity_check"),
            (std::vector<std::vector<std::string>>{{"ok"}}));
}

TEST_F(CodexSidebarTest, UnreadableSourcesGiveNoViewAndOddRowsAreSkipped) {
  store_.addThread({.id = tid(1), .cwd = "/w/app"});
  store_.writeGlobalState("{not json");
  EXPECT_FALSE(sidebar());
  // A JSON array is refused the same way as malformed text.
  store_.writeGlobalState("[]");
  EXPECT_FALSE(sidebar());

  // Members of other types count as absent; the database alone then places nothing.
  store_.writeGlobalState(R"({"local-projects":[1],"projectless-thread-ids":"x",
      "thread-project-assignments":{")" +
                          tid(1) + R"(":{"projectId":5}},
      "thread-workspace-root-hints":7,"electron-saved-workspace-roots":{"a":"/w/app"}})");
  // Every member has the wrong type and is treated as absent. tid(1) then has no place and is
  // counted as hidden.
  auto view = sidebar();
  ASSERT_TRUE(view);
  EXPECT_THAT(view->shown, IsEmpty());
  EXPECT_EQ(view->hidden, 1);

  // Rows whose values cannot be read as the columns mean are left out, not counted.
  store_.writeGlobalState(R"({"electron-saved-workspace-roots":["/w/app"]})");
  // These rows' archived values are 'yes', 2 and 'true', and the last row has a NULL id. Rows that
  // cannot be read are dropped without counting. tid(4)'s 'true' is read as archived.
  store_.exec(
      "insert into threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
      "sandbox_policy, approval_mode, archived, preview) values "
      "('" +
      tid(2) +
      "', '', 0, 0, 'cli', 'x', '/w/app', '', '', '', 'yes', 'p'), "
      "('" +
      tid(3) +
      "', '', 0, 0, 'cli', 'x', '/w/app', '', '', '', 2, 'p'), "
      "('" +
      tid(4) +
      "', '', 0, 0, 'cli', 'x', '/w/app', '', '', '', 'true', 'p'), "
      "(NULL, '', 0, 0, 'cli', 'x', '/w/app', '', '', '', 0, 'p')");
  // updated_at_ms is tried as 'soon', 1.5e12 and 1.5. tid(8) has a numeric rollout path and a blob
  // cwd.
  store_.exec(
      "insert into threads (id, rollout_path, created_at, updated_at, updated_at_ms, source, "
      "model_provider, cwd, title, sandbox_policy, approval_mode, preview) values "
      "('" +
      tid(5) +
      "', '', 0, 0, 'soon', 'cli', 'x', '/w/app', '', '', '', 'p'), "
      "('" +
      tid(6) +
      "', '', 0, 0, 1.5e12, 'cli', 'x', '/w/app', '', '', '', 'p'), "
      "('" +
      tid(7) +
      "', '', 0, 0, 1.5, 'cli', 'x', '/w/app', '', '', '', 'p'), "
      "('" +
      tid(8) + "', 7, 0, 0, 5, 'cli', 'x', X'2f772f617070', '', '', '', 'p')");
  view = sidebar();
  ASSERT_TRUE(view);
  // 'soon' and 1.5 drop their rows, while 1.5e12 is taken as a whole number of milliseconds.
  // tid(8)'s odd column types do not stop it being shown.
  EXPECT_THAT(view->shown, UnorderedElementsAre(tid(1), tid(6), tid(8)));  // 4 is archived
  EXPECT_EQ(view->hidden, 1);
  EXPECT_EQ(view->recent.at(tid(6)), 1500000000000);

  // Not a database at all, or none: no view, and nothing left in the temporary folder.
  testing_support::writeFile(store_.path("state_5.sqlite"), "this is not SQLite, only text that goes on\n");
  // Text in place of the database file gives no view.
  EXPECT_FALSE(sidebar());
  std::filesystem::remove(store_.path("state_5.sqlite"));
  EXPECT_FALSE(sidebar());
  // A folder at the database path makes the copy fail, so no view comes even with a global state
  // present.
  std::filesystem::create_directory(store_.path("state_5.sqlite"));  // the copy fails
  EXPECT_FALSE(sidebar());
  std::filesystem::remove(store_.path(".codex-global-state.json"));
  // With the global state file gone, the database-only path also fails on the folder.
  EXPECT_FALSE(sidebar());
}

// Each way the view cannot be had says why, so that the caller can tell the user.
TEST_F(CodexSidebarTest, AFailureNamesItsCause) {
  // Each failure below must leave a message naming what went wrong.
  store_.addThread({.id = tid(1), .cwd = "/w/app"});
  store_.writeGlobalState("[]");
  auto view = sidebar();
  ASSERT_FALSE(view);
  // A global state that is not an object names the state file.
  EXPECT_NE(view.error().message().find(".codex-global-state.json"), std::string::npos);
  std::filesystem::remove(store_.path(".codex-global-state.json"));
  // With no state file, the database alone is read; a missing threads table names that table.
  store_.exec("alter table threads rename to threads_gone");
  view = sidebar();
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().message().find("threads"), std::string::npos) << view.error().message();
  std::filesystem::remove(store_.path("state_5.sqlite"));
  // A missing database is not_found and names state_5.sqlite.
  view = sidebar();
  ASSERT_FALSE(view);
  EXPECT_TRUE(view.error().is(core::ErrorKind::not_found));
  EXPECT_NE(view.error().message().find("state_5.sqlite"), std::string::npos);
}

// A pipe where the database or one of its companions belongs is not copied, and does not hold
// the read: the view is refused at once, naming the file, and the copy is gone.
TEST_F(CodexSidebarTest, APipeAtTheDatabaseIsRefusedWithoutWaiting) {
  // Each of the database, its -wal and its -shm is replaced in turn by a FIFO. The read must end
  // within 10 seconds, say "not a regular file" for that name, and leave no copy behind.
  store_.addThread({.id = tid(1), .cwd = "/w/app"});
  const std::string db = store_.path("state_5.sqlite");
  const std::string saved = t_ / "saved.sqlite";
  // Keeps a real database to put back after the main file's round.
  std::filesystem::copy_file(db, saved);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string pipe = db + suffix;
    std::filesystem::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << suffix;
    // Run on another thread so that a read blocked on the FIFO shows up as a timeout instead of
    // hanging the test.
    auto pending = std::async(std::launch::async, [this] { return sidebar(); });
    const bool returned = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "state_5.sqlite" << suffix;
    // Let a reader stuck on the pipe go, so that a failure ends rather than hangs.
    while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    }
    // The loop above opens the pipe for writing without blocking, which releases a reader stuck on
    // it.
    const auto view = pending.get();
    ASSERT_FALSE(view) << suffix;
    EXPECT_NE(view.error().message().find("state_5.sqlite" + suffix + ": not a regular file"),
              std::string::npos)
        << view.error().message();
    std::filesystem::remove(pipe);
    // Restoring the main file lets the -wal and -shm rounds fail on their own pipe, not on a
    // missing database.
    if (suffix.empty()) std::filesystem::copy_file(saved, db);
  }
}

// A stop asked for while the threads are read ends the read, and the copy goes with it.
TEST_F(CodexSidebarTest, CancelStopsTheReadAndRemovesTheCopy) {
  store_.addThread({.id = tid(1), .cwd = "/w/app"});
  core::CancelToken cancel;
  // Cancelled before the call starts, so the read stops at its first check; TearDown then proves
  // the copy was removed.
  cancel.cancel();
  const auto view = core::codexSidebar(store_.dir(), host_, &cancel);
  ASSERT_FALSE(view);
  EXPECT_TRUE(view.error().is(core::ErrorKind::canceled));
}

// The copy of the user's thread list lives in a folder only the user can enter.
TEST_F(CodexSidebarTest, TheCopyFolderIsPrivate) {
  auto copy = core::openCodexDBCopy(store_.dir(), host_);
  ASSERT_TRUE(copy) << copy.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(copy->folder().c_str(), &st), 0);
  // Masking with 07777 also requires the setuid, setgid and sticky bits to be clear, not only the
  // permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(CodexSidebarTest, MissingSpawnEdgeTableMeansNoEdges) {
  store_.writeGlobalState(R"({"electron-saved-workspace-roots":["/w/app"]})");
  store_.addThread({.id = tid(1), .cwd = "/w/app"});
  // The source "user" is not that of a sub-thread, so once the edge table is gone it is listed as
  // an ordinary thread.
  store_.addThread({.id = tid(2), .cwd = "/w/app", .threadSource = "user"});
  store_.addSpawnEdge(tid(2), tid(1));
  // Dropping the table must read as having no edges, not as a failure.
  store_.exec("drop table thread_spawn_edges");
  const auto view = sidebar();
  ASSERT_TRUE(view);
  EXPECT_THAT(view->shown, UnorderedElementsAre(tid(1), tid(2)));
  EXPECT_THAT(view->parents, IsEmpty());
}

// The store written by the real Codex CLI has no global state: the database alone lists the
// threads the manifest names, under the names Codex gave them.
TEST(GeneratedStoreTest, CodexSidebarShowsEveryThreadOfTheRealProgram) {
  // Runs only where the fixture store written by the real Codex CLI is provided.
  const std::string home = testing_support::generatedHome();
  if (home.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  TempDir tmp;
  core::FakeHost host = testing_support::fakeHost(home);
  // A private temporary folder lets the last check prove the copy was removed.
  host.temp = tmp.path();
  const auto view = core::codexSidebar(home + "/.codex", host);
  ASSERT_TRUE(view);

  std::vector<std::string> ids;
  for (const testing_support::GeneratedSession& s : testing_support::generatedSessions("codex")) {
    ids.push_back(s.id);
    ASSERT_TRUE(view->places.count(s.id)) << s.label;
    EXPECT_EQ(view->places.at(s.id).Kind, "project");
    EXPECT_EQ(view->places.at(s.id).Root, s.cwd);
    // Without global state, each session is a project named after the last part of its cwd.
    EXPECT_EQ(view->places.at(s.id).Project, host.style().base(s.cwd));
    EXPECT_EQ(view->cwds.at(s.id), s.cwd);
    EXPECT_GT(view->recent.at(s.id), 0);
    EXPECT_FALSE(view->workMode.at(s.id));
  }
  // Exactly the manifest's sessions are shown, and none is hidden.
  EXPECT_THAT(view->shown, UnorderedElementsAreArray(ids));
  EXPECT_EQ(view->hidden, 0);
  // Titles of three sessions, looked up by their fixed ids, must be the names Codex stored.
  EXPECT_EQ(view->titles.at("01a277e9-4cf4-7223-93f7-6793578a4bb9"), "Calc command-line wrapper");
  EXPECT_EQ(view->titles.at("01a277e9-599c-7d60-9d2a-aa98a74ffa1b"), "Add rocket countdown");
  EXPECT_EQ(view->titles.at("01a277e9-5429-7cc2-822a-113f2751931a"), "Summarize data.csv with a script");
  EXPECT_THAT(entries(tmp.path()), IsEmpty());
}

}  // namespace
