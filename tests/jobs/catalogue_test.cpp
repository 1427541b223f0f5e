/*
 * Tests for the catalogue, which turns a Claude or Codex store on disk into statistics, a list of
 * conversations and the set of IDs an export accepts. Each test builds a store with the fixture
 * builders under a temporary folder, reads it through a FakeHost whose home is that folder, and
 * checks what GetStats, ListConversations and conversationIds agree on. Stores that are missing,
 * odd, piped, linked or half-described by app records must still list without crashing or hanging.
 * One test drives the built command line, and the last one runs only against a store the real
 * programs generated.
 */
#include "core/jobs/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <set>

#include "fixtures/claude_store.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using testing_support::TempDir;

// Indexes a listing by conversation ID; a repeated ID keeps only its last entry, so tests that
// care about duplicates check the list size as well.
std::map<std::string, core::Conversation> byId(const std::vector<core::Conversation>& list) {
  std::map<std::string, core::Conversation> out;
  for (const auto& c : list) out[c.ID] = c;
  return out;
}

// A missing store is not an error: Found is false, Dir still names the configured folder, and each
// listing succeeds as an empty array.
TEST(CatalogueTest, MissingStores) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const core::Paths paths{t / "no-claude", t / "no-codex"};
  const core::Stats s = core::GetStats("claude", paths, host);
  EXPECT_FALSE(s.Found);
  EXPECT_EQ(s.Dir, t / "no-claude");
  // The expected text pins the keys in alphabetical order and every count at zero; a key added to
  // the JSON output must be added here as well.
  EXPECT_EQ(core::writeJson(core::toJson(s)),
            R"({"bytes":0,"dir":")" + t / "no-claude" + R"(","files":0,"found":false,"sessions":0})");
  for (const char* app : {"claude", "codex"}) {
    auto list = core::ListConversations(app, paths, host);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(core::writeJson(core::toJson(*list)), "[]");
  }
}

// Project folders are the working directory with each slash turned into a dash, as in
// -home-ana-code-app for home/ana/code/app.
TEST(CatalogueTest, ClaudeConversationsGroupedAndTitled) {
  TempDir t;
  const std::string home = t / "home/ana";
  const core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeStore store(home + "/.claude");
  const std::string app = home + "/code/app";
  const std::string id1 = fixtures::uuid(1), id2 = fixtures::uuid(2), id3 = fixtures::uuid(3),
                    id4 = fixtures::uuid(4), id5 = fixtures::uuid(5);
  store.transcript(
      "-home-ana-code-app", id1,
      {fixtures::claudeLine(app, id1, "first question"), R"({"type":"summary","summary":"Fix login"})"});
  store.transcript("-home-ana", id2, {fixtures::claudeLine(home, id2, "at home\n\n  twice")});
  store.transcript("-home-ana-Desktop", id3, {fixtures::claudeLine(home + "/Desktop", id3, "desk")});
  store.transcript("-tmp-scratch-workspaces-x", id4,
                   {fixtures::claudeLine(t / "scratch-workspaces/x", id4, "scratch")});
  // The same session in two project folders: the larger copy is listed, once.
  store.transcript("-home-ana-code-app", id5, {fixtures::claudeLine(app, id5, "short")});
  store.transcript("-home-ana-code-web", id5,
                   {fixtures::claudeLine(home + "/code/web", id5, "the longer copy of the same session")});
  // The time is in nanoseconds: 2000000000000000000 ns is 2000000000000 ms, which is both the
  // Updated value checked below and the newest time in the store, so id1 sorts first.
  testing_support::setMtime(store.projects() + "/-home-ana-code-app/" + id1 + ".jsonl", 2000000000000000000);

  const core::Paths paths{home + "/.claude", home + "/.codex"};
  auto list = core::ListConversations("claude", paths, host);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ(list->front().ID, id1);  // newest first
  auto c = byId(*list);
  // A summary line in the transcript wins over the first question as the title.
  EXPECT_EQ(c[id1].Title, "Fix login");
  EXPECT_EQ(c[id1].Group, "app");
  EXPECT_EQ(c[id1].Folder, app);
  EXPECT_EQ(c[id1].Mode, "Code");
  EXPECT_EQ(c[id1].Updated, 2000000000000);
  // Runs of whitespace in the first message collapse to one space: "at home\n\n  twice" becomes
  // "at home twice".
  EXPECT_EQ(c[id2].Title, "at home twice");
  // The home folder, its Desktop and a scratch workspace are too broad to name a project, so they
  // share one fallback group instead of a group named after their last folder.
  EXPECT_EQ(c[id2].Group, "无项目对话");
  EXPECT_EQ(c[id3].Group, "无项目对话");
  EXPECT_EQ(c[id4].Group, "无项目对话");
  // id5 exists under two project folders; only the longer copy is listed, and its group comes from
  // that copy's folder, web.
  EXPECT_EQ(c[id5].Title, "the longer copy of the same session");
  EXPECT_EQ(c[id5].Group, "web");

  const core::Stats s = core::GetStats("claude", paths, host);
  EXPECT_TRUE(s.Found);
  EXPECT_EQ(s.Sessions, 5);
  // Six files for five sessions, because the shorter copy of id5 is still a file on disk.
  EXPECT_EQ(s.Files, 6);
}

// With desktop records present, a record decides a session's title, folder and time; an archived
// record removes its session, and so does having no record at all, as with unlisted.
TEST(CatalogueTest, ClaudeDesktopRecordsDecideTitleFolderAndRemoval) {
  TempDir t;
  const std::string home = t / "home/ana";
  const core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeStore store(home + "/.claude");
  fixtures::ClaudeAppRecords records(fixtures::linuxAppRoot(home));
  const std::string live = fixtures::uuid(1), archived = fixtures::uuid(2), unlisted = fixtures::uuid(3);
  for (const std::string& id : {live, archived, unlisted}) {
    store.transcript("-srv-app", id, {fixtures::claudeLine("/srv/app", id, "text of " + id)});
  }
  store.file("-srv-app/" + unlisted + "/subagents/agent-1.jsonl", "{}\n");
  records.session("acct", "inner",
                  {.cliSessionId = live,
                   .cwd = "/srv/other/proj",
                   .title = "From the app",
                   .lastActivityAt = 4102444800000.5});
  records.session("acct", "inner", {.cliSessionId = archived, .cwd = "/srv/app", .archived = true});

  const core::Paths paths{home + "/.claude", home + "/.codex"};
  auto list = core::ListConversations("claude", paths, host);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().ID, live);
  EXPECT_EQ(list->front().Title, "From the app");
  EXPECT_EQ(list->front().Folder, "/srv/other/proj");
  // The group follows the record's cwd, /srv/other/proj, not the /srv/app of the transcript.
  EXPECT_EQ(list->front().Group, "proj");
  // lastActivityAt carries half a millisecond: 4102444800000.5 is listed as 4102444800000, the
  // fraction dropped.
  EXPECT_EQ(list->front().Updated, 4102444800000);

  const core::Stats s = core::GetStats("claude", paths, host);
  EXPECT_EQ(s.Sessions, 1);
  // Only the live transcript is counted; the agent file under unlisted's folder is removed along
  // with that session.
  EXPECT_EQ(s.Files, 1);  // the removed session's sub-agent file went with it
  // An export accepts as picked exactly the conversations listed.
  EXPECT_EQ(core::conversationIds("claude", paths, host, nullptr).value_or(std::set<std::string>{}),
            std::set<std::string>{live});
}

// For Codex the sidebar database and global state decide what is listed: a sub-agent thread
// spawned from top is hidden, the archived thread is gone, a projectless chat uses its preview as
// title, and the "Codex Work" originator gives the Work mode.
TEST(CatalogueTest, CodexSidebarDecidesWhatIsCounted) {
  TempDir t;
  const std::string home = t / "home/ana";
  const core::FakeHost host = testing_support::fakeHost(home);
  fixtures::CodexStore store(home + "/.codex");
  // The test cannot run without the SQLite state database the fixture creates.
  if (!store.createDatabase()) GTEST_SKIP() << "needs the shared state database";
  const std::string top = fixtures::threadId(1), child = fixtures::threadId(2), chat = fixtures::threadId(3),
                    hidden = fixtures::threadId(4), work = fixtures::threadId(5);
  for (const auto& id : {top, child, chat, hidden, work}) {
    store.addRollout(id, fixtures::sessionMetaLine(id, "/srv/app") + "\n");
  }
  store.addThread({.id = top, .cwd = "/srv/app", .name = "Top thread", .updatedAtMs = 3000});
  store.addThread({.id = child, .cwd = "/srv/app", .threadSource = "subagent", .updatedAtMs = 9000});
  store.addSpawnEdge(child, top);
  store.addThread({.id = chat, .cwd = "/srv/scratch", .preview = "Quick question", .updatedAtMs = 2000});
  store.addThread({.id = hidden, .cwd = "/srv/app", .archived = true});
  store.addThread(
      {.id = work, .cwd = "/srv/app", .name = "Report", .updatedAtMs = 1000, .originator = "Codex Work"});
  // The local project named App with root /srv/app names the group for threads in that folder; the
  // projectless list sends chat to the fallback group although it has a folder.
  store.writeGlobalState(R"({"local-projects":{"p1":{"name":"App","rootPaths":["/srv/app"]}},)"
                         R"("projectless-thread-ids":[")" +
                         chat + R"("]})");

  const core::Paths paths{home + "/.claude", home + "/.codex"};
  auto list = core::ListConversations("codex", paths, host);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  auto c = byId(*list);
  // top comes first because, of the listed threads, its 3000 ms is the latest; the child's 9000
  // does not count since the child is not listed.
  EXPECT_EQ(list->front().ID, top);
  EXPECT_EQ(c[top].Title, "Top thread");
  EXPECT_EQ(c[top].Group, "App");
  EXPECT_EQ(c[top].Mode, "Codex");
  EXPECT_EQ(c[chat].Group, "无项目对话");
  EXPECT_EQ(c[chat].Folder, "/srv/scratch");
  EXPECT_EQ(c[chat].Title, "Quick question");
  EXPECT_EQ(c[work].Mode, "Work");

  const core::Stats s = core::GetStats("codex", paths, host);
  EXPECT_EQ(s.Sessions, 3);  // sidebar threads only
  // Five rollouts minus the archived one give four files.
  EXPECT_EQ(s.Files, 4);     // the sub-thread's rollout still counts, the archived one does not
  EXPECT_EQ(s.Note, "");
  // Picking the sub-thread alone is a pick export honours; the archived thread is no pick.
  EXPECT_EQ(core::conversationIds("codex", paths, host, nullptr).value_or(std::set<std::string>{}),
            (std::set<std::string>{top, child, chat, work}));
}

// Runs the built program with HOME set to the temporary folder, so the stores are found through
// the real environment rather than a FakeHost.
TEST(CatalogueTest, CommandLineStatsAndList) {
  TempDir t;
  fixtures::ClaudeStore store(t / ".claude");
  const std::string id = fixtures::uuid(9);
  store.transcript("-srv-app", id, {fixtures::claudeLine("/srv/app", id, "hello <b>")});
  const std::vector<std::string> env = {"HOME=" + t.path()};
  std::string out;
  ASSERT_EQ(testing_support::runCommand({FERRYLOG_CLI, "stats", "--json"}, &out, env), 0);
  auto stats = core::parseJson(out);
  ASSERT_TRUE(stats) << out;
  EXPECT_EQ((*stats)["claude"]["sessions"], 1);
  EXPECT_EQ((*stats)["codex"]["found"], false);
  ASSERT_EQ(testing_support::runCommand({FERRYLOG_CLI, "stats", "--app", "codex", "--json"}, &out, env), 0);
  // With --app the JSON object holds just the one app's key.
  EXPECT_EQ(core::parseJson(out)->size(), 1u);

  ASSERT_EQ(testing_support::runCommand({FERRYLOG_CLI, "list", "--app", "claude", "--json"}, &out, env), 0);
  auto list = core::parseJson(out);
  ASSERT_TRUE(list && list->is_array() && list->size() == 1u) << out;
  EXPECT_EQ((*list)[0]["id"], id);
  EXPECT_NE(out.find("hello \\u003cb\\u003e"), std::string::npos);
  ASSERT_EQ(testing_support::runCommand({FERRYLOG_CLI, "list", "--app", "codex", "--json"}, &out, env), 0);
  EXPECT_EQ(out, "[]\n");
  ASSERT_EQ(
      testing_support::runCommand({FERRYLOG_CLI, "list", "--app", "claude", "--search", "APP"}, &out, env),
      0);
  EXPECT_NE(out.find("hello <b>"), std::string::npos);
  ASSERT_EQ(
      testing_support::runCommand({FERRYLOG_CLI, "list", "--app", "claude", "--search", "zzz"}, &out, env),
      0);
  EXPECT_EQ(out.find("hello"), std::string::npos);
  // Exit status 2 for a missing --app and for an app name the program does not know.
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI, "list"}, &out, env), 2);
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI, "list", "--app", "chatgpt"}, &out, env), 2);
}

// A file where a store folder is expected reads as not found, and transcripts that are empty or
// unreadable still list with the fallback title and group.
TEST(CatalogueTest, UnreadableAndOddStoresDoNotCrash) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  testing_support::writeFile(t / "claude-is-a-file", "x");
  fixtures::ClaudeStore store(t / ".claude");
  const std::string id = fixtures::uuid(1);
  store.file("-x/" + id + ".jsonl", "");
  // 3 << 20 is 3145728 bytes of control characters on one line, followed by bytes that are not
  // valid UTF-8 and an unfinished JSON object.
  store.file("-y/" + fixtures::uuid(2) + ".jsonl", std::string(3 << 20, '\x01') + "\n\xff\xfe{");
  const core::Stats odd = core::GetStats("claude", {t / "claude-is-a-file", ""}, host);
  EXPECT_FALSE(odd.Found);
  auto list = core::ListConversations("claude", {t / ".claude", ""}, host);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const auto& c : *list) {
    EXPECT_EQ(c.Title, "（未命名对话）");
    EXPECT_EQ(c.Group, "无项目对话");
  }
}

// A named pipe with a transcript's name must neither be listed nor block the listing by opening it
// for reading.
TEST(CatalogueTest, APipeInTheStoreDoesNotBlockTheList) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  fixtures::ClaudeStore store(t / ".claude");
  store.transcript("-x", fixtures::uuid(1), {fixtures::claudeLine("/x", fixtures::uuid(1))});
  const std::string pipe = store.projects() + "/-x/" + fixtures::uuid(2) + ".jsonl";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto listed = std::async(std::launch::async, [&] {
    return core::ListConversations("claude", {t / ".claude", ""}, host);
  });
  const bool returned = listed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned);
  // Let every reader stuck on the pipe go, so that a failure ends rather than hangs.
  while (listed.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
  }
  auto list = listed.get();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);  // a pipe is no transcript export could pack
  EXPECT_EQ(list->front().ID, fixtures::uuid(1));
}

// Statistics and the list show what an export packs: no link, no pipe, no name a pack cannot
// hold, wherever it lies in the store.
TEST(CatalogueTest, CountsAndListsOnlyWhatExportPacks) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  fixtures::ClaudeStore store(t / ".claude");
  const std::string real =
      store.transcript("-x", fixtures::uuid(1), {fixtures::claudeLine("/x", fixtures::uuid(1))});
  const std::string dir = store.projects() + "/-x/";
  ASSERT_EQ(symlink(real.c_str(), (dir + fixtures::uuid(2) + ".jsonl").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + fixtures::uuid(3) + ".jsonl").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/etc/hostname", (dir + "notes.txt").c_str()), 0);
  store.file("-x/bad\\name.txt", "x");
  store.file("-x/" + fixtures::uuid(1) + "/subagents/agent-1.jsonl", "{}\n");

  const core::Paths paths{t / ".claude", ""};
  const core::Stats s = core::GetStats("claude", paths, host);
  EXPECT_EQ(s.Sessions, 1);
  EXPECT_EQ(s.Files, 2);
  auto list = core::ListConversations("claude", paths, host);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().ID, fixtures::uuid(1));
}

// When the Codex sidebar cannot be read, what the catalogue falls back to comes with a reason;
// a Codex store that is not there at all needs none.
TEST(CatalogueTest, AnUnreadableSidebarIsExplained) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  fixtures::CodexStore store(t / ".codex");
  const std::string id = fixtures::threadId(1);
  store.addRollout(id, fixtures::sessionMetaLine(id, "/srv/app") + "\n");
  const core::Paths paths{"", t / ".codex"};

  const core::Stats s = core::GetStats("codex", paths, host);
  // Without the sidebar the statistics count sessions from the rollout files, and the note names
  // the database that could not be read.
  EXPECT_EQ(s.Sessions, 1);  // counted from the files
  EXPECT_NE(s.Note.find("state_5.sqlite"), std::string::npos) << s.Note;
  std::string note;
  auto list = core::ListConversations("codex", paths, host, nullptr, &note);
  ASSERT_TRUE(list);
  // The listing shows nothing without the sidebar, yet the rollout's ID stays an accepted pick for
  // export.
  EXPECT_TRUE(list->empty());
  EXPECT_NE(note.find("state_5.sqlite"), std::string::npos) << note;
  EXPECT_EQ(core::conversationIds("codex", paths, host, nullptr).value_or(std::set<std::string>{}),
            std::set<std::string>{id});

  // A Codex folder that does not exist gives no note at all, from statistics or from the listing.
  const core::Paths none{"", t / "no-codex"};
  note.clear();
  EXPECT_EQ(core::GetStats("codex", none, host).Note, "");
  ASSERT_TRUE(core::ListConversations("codex", none, host, nullptr, &note));
  EXPECT_EQ(note, "");
}

// A token canceled before the call makes the listing fail with the canceled kind instead of
// returning a partial list.
TEST(CatalogueTest, AStopEndsTheListing) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  fixtures::ClaudeStore store(t / ".claude");
  store.transcript("-x", fixtures::uuid(1), {fixtures::claudeLine("/x", fixtures::uuid(1))});
  core::CancelToken cancel;
  cancel.cancel();
  auto list = core::ListConversations("claude", {t / ".claude", ""}, host, &cancel);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().is(core::ErrorKind::canceled));
}

// Skipped unless the surrounding environment supplies a generated home; the IDs and titles below
// belong to that generated store.
TEST(GeneratedStoreTest, ListsWhatTheRealProgramsShow) {
  const std::string home = testing_support::generatedHome();
  if (home.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  const core::FakeHost host = testing_support::fakeHost(home);
  const core::Paths paths = core::DefaultPaths(host);
  for (const std::string app : {"claude", "codex"}) {
    auto list = core::ListConversations(app, paths, host);
    ASSERT_TRUE(list);
    auto c = byId(*list);
    const auto sessions = testing_support::generatedSessions(app);
    for (const testing_support::GeneratedSession& s : sessions) {
      ASSERT_TRUE(c.count(s.id)) << s.label;
      EXPECT_EQ(c[s.id].Folder, s.cwd);
      // For generated sessions the group is the last component of the working directory, the text
      // after the final slash.
      EXPECT_EQ(c[s.id].Group, s.cwd.substr(s.cwd.rfind('/') + 1));
      EXPECT_EQ(c[s.id].Mode, app == "claude" ? "Code" : "Codex");
    }
    EXPECT_EQ(list->size(), sessions.size());
    // Statistics count exactly the sessions the listing shows.
    EXPECT_EQ(core::GetStats(app, paths, host).Sessions, static_cast<std::int64_t>(sessions.size()));
  }
  // Titles the programs gave: a name set with --name, one Claude Code generated, names set in Codex.
  auto claude = byId(*core::ListConversations("claude", paths, host));
  EXPECT_EQ(claude["3c08fa39-0ec9-4854-939d-e6c5dd4c360b"].Title, "Calculator module");
  EXPECT_EQ(claude["7c05045a-7808-40fc-b64b-0e05eac0e27c"].Title, "Landing page");
  EXPECT_EQ(claude["aa5f6e82-073e-45f0-a3b4-77777a409684"].Title, "Add a health endpoint to app.py");
  auto codex = byId(*core::ListConversations("codex", paths, host));
  EXPECT_EQ(codex["01a277e9-4cf4-7223-93f7-6793578a4bb9"].Title, "Calc command-line wrapper");
  EXPECT_EQ(codex["01a277e9-599c-7d60-9d2a-aa98a74ffa1b"].Title, "Add rocket countdown");
  EXPECT_EQ(codex["01a277e9-5429-7cc2-822a-113f2751931a"].Title, "Summarize data.csv with a script");
}

}  // namespace
