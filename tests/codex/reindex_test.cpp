// The title restore: the thread/list page decoder, the exchange with a scripted fake server
// (what is asked, what is renamed, how failures end it), and a restore by the real Codex
// app-server on a store of real rollouts.
#include "core/codex/reindex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/codex/find_codex.h"
#include "core/codex/index_merge.h"
#include "core/codex/running_codex.h"
#include "core/codex/session_index.h"
#include "fixtures/codex_programs.h"
#include "fixtures/real_codex_store.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(ThreadPageTest, DecodesNamesAndCursors) {
  const auto page = core::decodeThreadPage(core::Json::parse(
      R"({"data":[{"id":"a","name":null,"preview":"x"},{"id":"b","name":""},{"id":"c","name":"T"},{"id":"d"}],)"
      R"("nextCursor":"n1","backwardsCursor":null})"));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Data.size(), 4u);
  EXPECT_EQ(page->Data[0].ID, "a");
  EXPECT_EQ(page->Data[0].Name, std::nullopt);
  EXPECT_EQ(page->Data[1].Name, "");
  EXPECT_EQ(page->Data[2].Name, "T");
  EXPECT_EQ(page->Data[3].Name, std::nullopt);
  EXPECT_EQ(page->NextCursor, "n1");

  const auto last = core::decodeThreadPage(core::Json::parse(R"({"data":[],"nextCursor":null})"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->Data.empty());
  EXPECT_EQ(last->NextCursor, std::nullopt);

  for (const char* bad : {R"([])", R"({"data":{}})", R"({"data":[1]})", R"({"data":[{"id":5}]})",
                          R"({"data":[{"id":"a","name":7}]})", R"({"data":[],"nextCursor":3})"}) {
    EXPECT_FALSE(core::decodeThreadPage(core::Json::parse(bad))) << bad;
  }
}

TEST(UnregisteredNoteTest, CountsEveryThreadAndNamesTheFirstThree) {
  EXPECT_EQ(core::unregisteredNote({}), "");
  EXPECT_EQ(core::unregisteredNote({"a"}), "记录已导入，但有 1 个对话没能登记到 Codex（a）。");
  EXPECT_EQ(core::unregisteredNote({"a", "b", "c"}),
            "记录已导入，但有 3 个对话没能登记到 Codex（a、b、c）。");
  EXPECT_EQ(core::unregisteredNote({"a", "b", "c", "d"}),
            "记录已导入，但有 4 个对话没能登记到 Codex（a、b、c 等）。");
}

class ScriptedReindexTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(codexDir_);
    fixtures::writeFakeCodex(t_ / "bin", fixtures::kScriptedServer);
  }
  void answer(int n, const std::string& result) {
    writeFile(
        codexDir_ + "/answer." + std::to_string(n),
        "{\"method\":\"thread/started\",\"params\":{}}\n{\"id\":" + std::to_string(n) + "," + result + "}\n");
  }
  core::Result<core::reindexReport> reindex(bool skipCheck) {
    return core::CodexReindex(
        {.CodexDir = codexDir_}, host_, [this](std::string_view line) { out_ += line; }, skipCheck);
  }

  TempDir t_;
  std::string codexDir_ = t_ / "codex";
  core::FakeHost host_ = fixtures::hostFinding(t_ / "home", t_ / "bin");
  std::string out_;
};

TEST_F(ScriptedReindexTest, RenamesWhatDiffersAndPagesToTheEnd) {
  writeFile(codexDir_ + "/session_index.jsonl", R"({"id":"a","thread_name":"Title A","updated_at":"1"})"
                                                "\n"
                                                R"({"id":"b","thread_name":"same","updated_at":"1"})"
                                                "\n"
                                                R"({"id":"c","thread_name":"New C","updated_at":"1"})"
                                                "\n"
                                                R"({"id":"d","thread_name":"Archived D","updated_at":"1"})"
                                                "\n"
                                                R"({"id":"e","thread_name":"not listed","updated_at":"1"})"
                                                "\n");
  answer(1, R"("result":{})");
  answer(2, R"("result":{"data":[{"id":"a","name":null},{"id":"b","name":"same"}],"nextCursor":"c1"})");
  answer(3, R"("result":{"data":[{"id":"c","name":"old"},{"id":"f"}],"nextCursor":"c2"})");
  // A cursor with an empty page ends the paging.
  answer(4, R"("result":{"data":[],"nextCursor":"c3"})");
  answer(5, R"("result":{"data":[{"id":"d","name":"x"}],"nextCursor":null})");
  answer(6, R"("result":{})");
  answer(7, R"("error":{"code":-32600,"message":"boom"})");

  const auto done = reindex(/*skipCheck=*/true);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->listed, 5);
  EXPECT_EQ(done->restored, 1);
  EXPECT_EQ(done->ids, (std::unordered_set<std::string>{"a", "b", "c", "d", "f"}));
  // "e" is in the index only: an imported rollout Codex did not list.
  EXPECT_EQ(core::unlistedThreads(*done, {"f", "e", "a", "zz"}), (std::vector<std::string>{"e", "zz"}));
  EXPECT_EQ(out_,
            "  WARN rename c: thread/name/set: {\"code\":-32600,\"message\":\"boom\"}\n"
            "codex reindex: 5 threads in Codex, 1 titles restored\n");
  const std::string kinds =
      R"("sourceKinds":["cli","vscode","exec","appServer","subAgent","subAgentReview","subAgentCompact",)"
      R"("subAgentThreadSpawn","subAgentOther","unknown"],"modelProviders":[])";
  EXPECT_EQ(testing_support::readFile(codexDir_ + "/requests"),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"tidewell","version":"1"}}})"
            "\n"
            R"({"method":"initialized"})"
            "\n"
            R"({"id":2,"method":"thread/list","params":{"limit":100,"archived":false,)" +
                kinds + "}}\n" + R"({"id":3,"method":"thread/list","params":{"limit":100,"archived":false,)" +
                kinds + R"(,"cursor":"c1"}})" + "\n" +
                R"({"id":4,"method":"thread/list","params":{"limit":100,"archived":false,)" + kinds +
                R"(,"cursor":"c2"}})" + "\n" +
                R"({"id":5,"method":"thread/list","params":{"limit":100,"archived":true,)" + kinds + "}}\n" +
                R"({"id":6,"method":"thread/name/set","params":{"threadId":"a","name":"Title A"}})"
                "\n"
                R"({"id":7,"method":"thread/name/set","params":{"threadId":"c","name":"New C"}})"
                "\n");
}

TEST_F(ScriptedReindexTest, FailuresEndTheRestore) {
  answer(1, R"("error":{"code":-32600,"message":"Not initialized"})");
  auto failed = reindex(/*skipCheck=*/true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), R"(initialize: {"code":-32600,"message":"Not initialized"})");

  answer(1, R"("result":{})");
  answer(2, R"("result":{"data":"none"})");
  failed = reindex(/*skipCheck=*/true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "thread/list: \"data\" is not a list");
  EXPECT_EQ(out_, "");
}

TEST_F(ScriptedReindexTest, RunningCodexStopsItBeforeTheServerStarts) {
  {
    fixtures::RunningCheckReplaced running(
        [](const std::string& dir, const core::Host&) -> core::Result<std::vector<std::string>> {
          return std::vector<std::string>{"codex (pid 7: codex app-server, " + dir + ")", "codex (pid 8)"};
        });
    const auto refused = reindex(/*skipCheck=*/false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(core::ErrorKind::codex_running));
    EXPECT_EQ(refused.error().message().rfind(
                  "codex is running: codex (pid 7: codex app-server, " + codexDir_ + "), codex (pid 8); ", 0),
              0u)
        << refused.error().message();
  }
  {
    fixtures::RunningCheckReplaced broken(
        [](const std::string&, const core::Host&) -> core::Result<std::vector<std::string>> {
          return core::unexpected(core::Error("open /proc: Permission denied"));
        });
    const auto failed = reindex(/*skipCheck=*/false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "check running processes: open /proc: Permission denied");
  }
  EXPECT_FALSE(std::filesystem::exists(codexDir_ + "/requests"));

  host_.path.clear();
  fixtures::RunningCheckReplaced none(
      [](const std::string&, const core::Host&) { return std::vector<std::string>{}; });
  const auto missing = reindex(/*skipCheck=*/false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), core::noCodexMessage());
}

// A stop asked for while the server is slow to answer: the restore ends at once, and the
// server goes with it, though it neither answers nor ends when its input closes. A stop
// asked for before the restore starts no server at all.
TEST_F(ScriptedReindexTest, CancelEndsTheRestoreAndItsServer) {
  fixtures::writeFakeCodex(t_ / "bin", "echo $$ > \"$CODEX_HOME/pid\"\nexec sleep 600\n");
  const std::string pidFile = codexDir_ + "/pid";
  using clock = std::chrono::steady_clock;
  const auto waitFor = [](const std::function<bool()>& done) {
    for (const auto end = clock::now() + std::chrono::seconds(10); !done() && clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };

  core::CancelToken cancel;
  clock::time_point canceledAt;
  std::thread stopper([&] {
    // Once the server runs and the restore waits for its answer.
    waitFor([&] { return std::filesystem::exists(pidFile) && std::filesystem::file_size(pidFile) > 0; });
    canceledAt = clock::now();
    cancel.cancel();
  });
  const auto canceled = core::CodexReindex({.CodexDir = codexDir_}, host_, {}, /*skipCheck=*/true,
                                           {.callTimeout = std::chrono::seconds(20), .cancel = &cancel});
  const auto took = clock::now() - canceledAt;
  stopper.join();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(core::ErrorKind::canceled)) << canceled.error().message();
  EXPECT_LT(took, std::chrono::seconds(1));
  const pid_t pid = std::stoi(testing_support::readFile(pidFile));
  EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }))
      << "server " << pid << " runs on";

  std::filesystem::remove(pidFile);
  const auto early = core::CodexReindex({.CodexDir = codexDir_}, host_, {}, /*skipCheck=*/true, {.cancel = &cancel});
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is(core::ErrorKind::canceled));
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

// The real app-server of Codex on a store that Codex had already opened, after an import
// placed more rollouts and merged the pack's session index: exec and sub-agent threads
// are listed too (and so get database rows), more than one page, and every title of the
// index ends up as the thread's name in Codex.
TEST(CodexServerTest, RestoresTitlesOfImportedRollouts) {
  CODEX_PEER_OR_SKIP(codex);
  TempDir t;
  fixtures::RealCodexStore store(t / "codex", codex);
  const core::FakeHost& host = store.host();
  const core::Config config{.CodexDir = store.dir()};

  // Before the import: Codex knows one thread under a name set in Codex itself.
  const std::string own = store.addRollout("cli", "hello one");
  auto first = core::CodexReindex(config, host, {}, /*skipCheck=*/true);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->listed, 1);
  store.rename(own, "Old name");

  // The import: rollouts of every kind, more than a page of them, and the pack's index.
  const auto imported = store.addImportedRollouts(own);
  if (imported.empty()) GTEST_SKIP() << "the shared material with real rollouts is absent";
  std::string packIndex = store.indexLine(own, "Title of the pack");
  std::unordered_set<std::string> packIds = {own};
  for (const auto& [id, title] : imported) {
    packIds.insert(id);
    if (!title.empty()) packIndex += store.indexLine(id, title);
  }
  core::StringReader entry(packIndex);
  const std::string indexPath = store.dir() + "/session_index.jsonl";
  const auto merged = core::mergeIndexFile(entry, indexPath, packIds, nullptr);
  ASSERT_TRUE(merged) << merged.error().message();
  if (merged->staged) {
    ASSERT_TRUE(merged->staged->commit());
  }

  std::string out;
  auto done = core::CodexReindex(
      config, host, [&](std::string_view l) { out += l; }, /*skipCheck=*/true);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->listed, static_cast<int>(imported.size()) + 1);
  EXPECT_EQ(core::unlistedThreads(*done, packIds), std::vector<std::string>{});
  EXPECT_GE(done->restored, 1);
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  EXPECT_EQ(store.databaseRows(packIds), packIds.size());

  // Codex now lists each thread under the newest title of the index.
  const auto names = core::indexNames(store.dir());
  const auto listed = store.listNames();
  for (const std::string& id : packIds) {
    const auto want = names.find(id);
    if (want == names.end()) continue;
    const auto got = listed.find(id);
    ASSERT_NE(got, listed.end()) << id;
    EXPECT_EQ(got->second, want->second) << id;
  }
  EXPECT_EQ(listed.at(own), "Title of the pack");

  auto again = core::CodexReindex(config, host, {}, /*skipCheck=*/true);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->restored, 0);
}

// The real Codex reaches the network as it starts (a plugin sync: name lookups and a git
// fetch) unless told not to; the server the restore starts must make no such attempt, even
// when the store's own config.toml asks for plugins. Both servers run under strace, which
// records every socket they open: the plain one shows that the trace would catch the sync.
TEST(CodexServerTest, StartsWithoutReachingTheNetwork) {
  CODEX_PEER_OR_SKIP(codex);
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0)
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  TempDir t;
  const auto dir = [&](const std::string& name) { return t / name; };
  // A wrapper found as "codex" that runs the peer under strace, with the arguments it was
  // given or, for the plain one, with "app-server" alone.
  const auto traced = [&](const std::string& name, const std::string& args) {
    std::filesystem::create_directories(dir(name) + "/codex");
    writeFile(dir(name) + "/codex/config.toml", "[features]\nplugins = true\n");
    fixtures::writeFakeCodex(dir(name) + "/bin",
                             "exec " + strace + " -f -qq -e trace=execve,socket,connect -o '" + dir(name) +
                                 "/trace" + "' '" + codex + "' " + args + "\n");
    return fixtures::hostFinding(dir(name) + "/home", dir(name) + "/bin");
  };
  const auto inet = [&](const std::string& name) {
    return testing_support::readFile(dir(name) + "/trace").find("AF_INET") != std::string::npos;
  };
  // Starts the server of one wrapper, lists the threads and keeps it running until it has
  // opened a network socket or the time is up.
  const auto serve = [&](const std::string& name, const core::FakeHost& host,
                         std::chrono::milliseconds upTo) {
    auto client = core::startAppServer({.CodexDir = dir(name) + "/codex"}, host);
    ASSERT_TRUE(client) << client.error().message();
    const core::OrderedJson init = {{"clientInfo", {{"name", "ferrylog-tests"}, {"version", "1"}}}};
    ASSERT_TRUE((*client)->call("initialize", init));
    ASSERT_TRUE((*client)->call("thread/list", {{"limit", 1}}));
    const auto end = std::chrono::steady_clock::now() + upTo;
    while (!inet(name) && std::chrono::steady_clock::now() < end) usleep(50000);
    (*client)->close();
  };

  const core::FakeHost plainHost = traced("plain", "app-server");
  const auto started = std::chrono::steady_clock::now();
  serve("plain", plainHost, std::chrono::seconds(30));
  ASSERT_TRUE(inet("plain")) << "the plain server made no network attempt; the trace cannot show one";
  const auto needed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  // The plain server's time from start to its first socket, now counted after the start.
  const core::FakeHost host = traced("restore", "\"$@\"");
  serve("restore", host, std::max<std::chrono::milliseconds>(needed, std::chrono::seconds(2)));
  const std::string trace = testing_support::readFile(dir("restore") + "/trace");
  EXPECT_NE(trace.find("\"app-server\", \"-c\", \"features.plugins=false\""), std::string::npos) << trace;
  EXPECT_FALSE(inet("restore")) << trace;
}

}  // namespace
