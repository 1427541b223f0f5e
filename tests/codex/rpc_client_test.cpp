// The app-server client against fake servers: what it sends, which of the server's lines
// answer a call, and how a server that dies or never answers ends a call and the client.
#include "core/codex/rpc_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "core/codex/find_codex.h"
#include "fixtures/codex_programs.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using namespace std::chrono_literals;

struct fakeServer {
  TempDir t;
  std::string codexDir = t / "codex";
  core::FakeHost host;

  explicit fakeServer(std::string_view script) : host(fixtures::hostFinding(t / "home", t / "bin")) {
    std::filesystem::create_directories(codexDir);
    std::filesystem::create_directories(t / "bin");
    fixtures::writeFakeCodex(t / "bin", script);
  }
  void answer(int n, const std::string& lines) {
    writeFile(codexDir + "/answer." + std::to_string(n), lines);
  }
  std::string file(const std::string& name) const { return testing_support::readFile(codexDir + "/" + name); }
  core::Result<std::unique_ptr<core::rpcClient>> start(core::appServerOptions options = {}) {
    return core::startAppServer({.CodexDir = codexDir}, host, options);
  }
};

TEST(RpcClientTest, OnlyTheAnswerToTheCallCounts) {
  fakeServer server(fixtures::kScriptedServer);
  // Before the answer: a line that is not JSON, one that is not an object, a notification,
  // answers to another id and to the id as text, and a request of the server's own.
  server.answer(1,
                "not json\n[1,2]\n{\"method\":\"remoteControl/status/changed\",\"params\":{}}\n"
                "{\"id\":7,\"result\":\"other\"}\n{\"id\":\"1\",\"result\":\"text id\"}\n"
                "{\"id\":1,\"method\":\"item/tool/call\",\"params\":{}}\n"
                "{\"id\":1,\"result\":{\"ok\":true}}\n");
  server.answer(2, "{\"id\":2,\"error\":{\"code\":-32600,\"message\":\"no rollout found\"}}\n");
  server.answer(3, "{\"id\":3}\n");
  // More notifications than the queue holds: the reader waits, the call drains them.
  std::string flood;
  for (int i = 0; i < 200; ++i) flood += "{\"method\":\"n\",\"params\":{\"i\":" + std::to_string(i) + "}}\n";
  server.answer(4, flood + "{\"id\":4,\"result\":200}\n");
  // A line longer than the reader's first buffer.
  const std::string big(3 << 20, 'x');
  server.answer(5, "{\"id\":5,\"result\":\"" + big + "\"}\n");
  server.answer(6, "{\"id\":6,\"result\":null}\n");

  auto client = server.start();
  ASSERT_TRUE(client) << client.error().message();
  core::Json result;
  ASSERT_TRUE(
      (*client)->call("initialize", {{"clientInfo", {{"name", "tidewell"}, {"version", "1"}}}}, &result));
  EXPECT_EQ(result, core::Json({{"ok", true}}));
  ASSERT_TRUE((*client)->send({{"method", "initialized"}}));

  const auto failed = (*client)->call("thread/name/set", {{"threadId", "x"}, {"name", "y"}}, &result);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), R"(thread/name/set: {"code":-32600,"message":"no rollout found"})");

  const auto noResult = (*client)->call("thread/list", core::OrderedJson::object(), &result);
  ASSERT_FALSE(noResult);
  EXPECT_EQ(noResult.error().message(), "thread/list: no result");

  ASSERT_TRUE((*client)->call("flood", core::OrderedJson::object(), &result));
  EXPECT_EQ(result, 200);
  ASSERT_TRUE((*client)->call("long", core::OrderedJson::object(), &result));
  EXPECT_EQ(result, big);
  EXPECT_TRUE((*client)->call("no result wanted", core::OrderedJson::object()));
  (*client)->close();

  EXPECT_EQ(server.file("requests"),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"tidewell","version":"1"}}})"
            "\n"
            R"({"method":"initialized"})"
            "\n"
            R"({"id":2,"method":"thread/name/set","params":{"threadId":"x","name":"y"}})"
            "\n"
            R"({"id":3,"method":"thread/list","params":{}})"
            "\n"
            R"({"id":4,"method":"flood","params":{}})"
            "\n"
            R"({"id":5,"method":"long","params":{}})"
            "\n"
            R"({"id":6,"method":"no result wanted","params":{}})"
            "\n");
  // Started for this store only, and told to leave the network alone.
  EXPECT_EQ(server.file("argv"), "app-server\n-c\nfeatures.plugins=false\n");
}

TEST(RpcClientTest, EnvironmentNamesTheStore) {
  fakeServer server("printf '%s' \"$CODEX_HOME\" > \"$CODEX_HOME/seen\"\n");
  auto client = server.start();
  ASSERT_TRUE(client) << client.error().message();
  (*client)->close();
  EXPECT_EQ(server.file("seen"), server.codexDir);
}

TEST(RpcClientTest, ServerThatExitsAtOnce) {
  fakeServer server("exit 1\n");
  auto client = server.start();
  ASSERT_TRUE(client) << client.error().message();
  const auto failed = (*client)->call("initialize", core::OrderedJson::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "initialize: codex app-server exited");
  // Its input is closed: writing more fails instead of ending this program with SIGPIPE.
  for (int i = 0; i < 100 && (*client)->send({{"method", "x"}}); ++i) usleep(10000);
  EXPECT_FALSE((*client)->send({{"method", "x"}}));
}

// A server that neither answers nor ends when its input closes: the call times out and
// closing kills it.
TEST(RpcClientTest, ServerThatNeverAnswers) {
  fakeServer server("echo $$ > \"$CODEX_HOME/pid\"\nexec sleep 600\n");
  auto client = server.start({.callTimeout = 300ms, .closeGrace = 200ms});
  ASSERT_TRUE(client) << client.error().message();
  const auto failed = (*client)->call("initialize", core::OrderedJson::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "initialize: timed out");
  (*client)->close();
  const pid_t pid = std::stoi(server.file("pid"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(RpcClientTest, NoProgramFound) {
  TempDir t;
  const auto client =
      core::startAppServer({.CodexDir = t / "codex"}, fixtures::hostFinding(t / "home", t / "bin"));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), core::noCodexMessage());
}

}  // namespace
