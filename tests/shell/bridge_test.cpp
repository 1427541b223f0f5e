// The dispatch table and the bridge: typed arguments, rejection of bad calls, one thread per
// call, and the closing path that cancels a running job and waits for it.
#include "cmd/ferrylog/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/bound.h"
#include "cmd/ferrylog/methods.h"
#include "cmd/ferrylog/selftest.h"
#include "scripted_shell.h"
#include "support.h"

namespace {

using ferrylog::Bridge;
using ferrylog::Methods;

// Five sample methods whose parameter types decide how arguments are checked: Echo takes a text,
// Pick a text and a list of texts or null, Count a whole number and a flag, Nothing returns no
// value and Broken always throws.
Methods sampleMethods() {
  Methods m;
  m.add("Echo", [](std::string s) { return s; });
  m.add("Pick", [](std::string app, std::optional<std::vector<std::string>> ids) {
    core::Json out{{"app", app}, {"ids", nullptr}};
    if (ids) out["ids"] = *ids;
    return out;
  });
  m.add("Count", [](std::int64_t n, bool twice) { return core::Json(twice ? 2 * n : n); });
  m.add("Nothing", [] {});
  m.add("Broken", []() -> std::string { throw std::runtime_error("boom"); });
  return m;
}

// Typed arguments reach the method and its result comes back as JSON; a call with an unknown
// name or arguments of the wrong number or shape is rejected with a clear message.
TEST(ShellMethods, CallsAnswerInJsonOrAreRejectedClearly) {
  const Methods m = sampleMethods();
  struct Case {
    const char* method;
    const char* args;
    bool ok;
    const char* want;  // the result as JSON, or the message
  };
  // Names match case-sensitively, the arguments must be an array of exactly the parameter count,
  // with null still counting for Pick's optional list, 1.5 is not a whole number, and a thrown
  // exception becomes a "<name> failed: " message; Count with [21,true] doubles 21 to 42 and
  // Nothing answers null.
  for (const Case& c : std::vector<Case>{
           {"Echo", R"(["渡帆 <&>"])", true, R"("渡帆 \u003c\u0026\u003e")"},
           {"Pick", R"(["codex",null])", true, R"({"app":"codex","ids":null})"},
           {"Pick", R"(["claude",["a","b"]])", true, R"({"app":"claude","ids":["a","b"]})"},
           {"Pick", R"(["claude",[]])", true, R"({"app":"claude","ids":[]})"},
           {"Count", "[21,true]", true, "42"},
           {"Nothing", "[]", true, "null"},
           {"Nope", "[]", false, "unknown method \"Nope\""},
           {"echo", R"(["x"])", false, "unknown method \"echo\""},
           {"Echo", R"({"0":"x"})", false, "Echo: the arguments must be a JSON array, got object"},
           {"Echo", R"("x")", false, "Echo: the arguments must be a JSON array, got string"},
           {"Echo", "null", false, "Echo: the arguments must be a JSON array, got null"},
           {"Echo", "[]", false, "Echo takes 1 argument, got 0"},
           {"Echo", R"(["a","b"])", false, "Echo takes 1 argument, got 2"},
           {"Echo", "[7]", false, "Echo: argument 1 must be a text, got number"},
           {"Echo", "[null]", false, "Echo: argument 1 must be a text, got null"},
           {"Pick", R"(["claude","a"])", false,
            "Pick: argument 2 must be a list of texts or null, got string"},
           {"Pick", R"(["claude",["a",1]])", false,
            "Pick: argument 2 must be a list of texts or null, got array"},
           {"Pick", R"([1,["a"]])", false, "Pick: argument 1 must be a text, got number"},
           {"Count", "[1.5,true]", false, "Count: argument 1 must be a whole number, got number"},
           {"Count", R"([1,"yes"])", false, "Count: argument 2 must be true or false, got string"},
           {"Broken", "[]", false, "Broken failed: boom"},
       }) {
    const core::Result<core::Json> r = m.call(c.method, *core::parseJson(c.args));
    ASSERT_EQ(r.has_value(), c.ok) << c.method << " " << c.args;
    EXPECT_EQ(r ? core::writeJson(*r) : r.error().message(), c.want) << c.method << " " << c.args;
  }
}

TEST(ShellMethods, AppBindsPickFolderAndReveal) {
  ferrylog::App app({"/c", "/x"}, testing_support::testHost());
  const Methods m = ferrylog::boundMethods(app);
  // The app has had no startup, so PickFolder has no window and returns its argument.
  EXPECT_EQ(core::writeJson(*m.call("PickFolder", *core::parseJson(R"(["/a/b"])"))),
            R"("/a/b")");  // no window yet
  std::vector<std::string> started;
  // Set after boundMethods ran, this opener is still the one Reveal uses, so the bound methods
  // reach this same app.
  app.opener.start = [&](const std::vector<std::string>& argv) -> core::Status {
    started = argv;
    return {};
  };
  EXPECT_EQ(core::writeJson(*m.call("Reveal", *core::parseJson(R"(["/"])"))), "null");
  EXPECT_EQ(started, (std::vector<std::string>{"xdg-open", "/"}));
  // The app's lifecycle and guard members are not callable from the page.
  for (const char* name : {"startup", "progress", "take", "release", "Paths"})
    EXPECT_FALSE(m.has(name)) << name;
}

// Collects the bridge's answers, which arrive on the calls' own threads.
struct Replies {
  struct Answer {
    bool ok;
    std::string json;
    std::thread::id thread;
  };
  // mu guards byId, which reply threads write while the test thread reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::int64_t, Answer> byId;

  Bridge::Reply callback() {
    // Records each answer under its id with the thread that delivered it, and wakes any waiter.
    return [this](std::int64_t id, bool ok, const std::string& json) {
      std::lock_guard lock(mu);
      byId[id] = {ok, json, std::this_thread::get_id()};
      cv.notify_all();
    };
  }
  Answer await(std::int64_t id) {
    std::unique_lock lock(mu);
    // Waits at most 30 seconds; after a timeout the failed expectation is reported and operator[]
    // hands back an empty Answer.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return byId.count(id) != 0; }))
        << "no answer " << id;
    return byId[id];
  }
};

TEST(ShellBridge, EachCallRunsOnItsOwnThreadAndBadMessagesNeverCrash) {
  std::latch bothRunning(2);
  Methods m = sampleMethods();
  // Each waits for the other: only calls running side by side can both answer.
  m.add("Meet", [&](std::string who) {
    bothRunning.arrive_and_wait();
    return who;
  });
  Replies replies;
  Bridge bridge(m, replies.callback());
  bridge.receive(R"({"id":1,"method":"Meet","args":["first"]})");
  bridge.receive(R"({"id":2,"method":"Meet","args":["second"]})");
  const auto first = replies.await(1);
  const auto second = replies.await(2);
  EXPECT_EQ(first.json, R"("first")");
  EXPECT_EQ(second.json, R"("second")");
  // Neither call ran on the thread that called receive, and the two ran on different threads.
  EXPECT_NE(first.thread, std::this_thread::get_id());
  EXPECT_NE(first.thread, second.thread);

  // Each of these has a usable id, so each gets an answer with ok false and the message as a JSON
  // string; a missing args is read as no arguments, and a missing method gets its own message.
  bridge.receive(R"({"id":3,"method":"Nope","args":[]})");
  bridge.receive(R"({"id":4,"method":"Echo","args":"x"})");
  bridge.receive(R"({"id":5,"method":"Echo"})");
  bridge.receive(R"({"id":6,"args":[]})");
  bridge.receive(R"({"id":7,"method":"Broken","args":[]})");
  EXPECT_EQ(replies.await(3).json, R"("unknown method \"Nope\"")");
  EXPECT_EQ(replies.await(4).json, R"("Echo: the arguments must be a JSON array, got string")");
  EXPECT_EQ(replies.await(5).json, R"("Echo takes 1 argument, got 0")");
  EXPECT_EQ(replies.await(6).json, R"("the call names no method")");
  EXPECT_EQ(replies.await(7).json, R"("Broken failed: boom")");
  for (std::int64_t id : {3, 4, 5, 6, 7}) EXPECT_FALSE(replies.await(id).ok) << id;

  // Without a usable id nobody could be told: dropped.
  for (const char* junk :
       {"", "not json", "[1,2]", R"({"id":"8","method":"Echo","args":["x"]})",
        R"({"method":"Echo","args":["x"]})", R"({"id":1.5,"method":"Echo","args":["x"]})"}) {
    // Empty text, invalid JSON, an array, a string id, no id and a fractional id each lack an
    // integer id, so none of them is answered.
    bridge.receive(junk);
  }
  bridge.close();
  // close waits for the call threads, so the count is final: the seven earlier ids and no reply
  // for the junk.
  EXPECT_EQ(replies.byId.size(), 7u);

  // After close a call is still answered, with a closing error instead of running the method.
  bridge.receive(R"({"id":9,"method":"Echo","args":["late"]})");
  EXPECT_EQ(replies.await(9).json, R"("Echo: the window is closing")");
}

TEST(ShellBridge, ClosingCancelsTheRunningJobAndWaitsForIt) {
  testing_support::TempDir dir;
  ferrylog::App app({}, testing_support::testHost());
  testing_support::ScriptedShell shell;
  app.startup(&shell);
  Methods m;
  ferrylog::addSelfTestJob(m, app);
  Replies replies;
  Bridge bridge(m, replies.callback());
  const std::string pack = dir / "out.zip";
  // The job's work file: its presence proves the job has started writing, and its absence later
  // proves the cancel cleaned up.
  const std::string temp = pack + ".tidewell-tmp";

  bridge.receive(core::writeJson(core::Json{{"id", 1}, {"method", "SelfTestJob"}, {"args", {pack}}}));
  // Polls for up to six seconds, 600 times 10 ms, until the job has sent started and a first
  // progress event.
  for (int i = 0; i < 600 && shell.events().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[0].name, "started");
  EXPECT_EQ(shell.events()[1].name, "progress");
  EXPECT_TRUE(std::filesystem::exists(temp));
  EXPECT_TRUE(app.busy.load());

  bridge.receive(core::writeJson(core::Json{{"id", 2}, {"method", "SelfTestJob"}, {"args", {pack}}}));
  // A second job while the first holds the guard is refused at once with the busy answer.
  EXPECT_EQ(replies.await(2).json, R"("busy")");
  // The refused call's thread ends just after its answer; the job's runs on.
  for (int i = 0; i < 3000 && bridge.running() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(bridge.running(), 1u);
  EXPECT_TRUE(app.busy.load());

  // What the window does when it is closed.
  app.closing();
  // close returns only after the job's thread has ended; the cancel from closing has made it
  // answer canceled, remove its work file and free the guard.
  bridge.close();
  EXPECT_EQ(bridge.running(), 0u);
  std::lock_guard lock(replies.mu);
  ASSERT_EQ(replies.byId.count(1), 1u);
  EXPECT_EQ(replies.byId[1].json, R"("canceled")");
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(app.busy.load());
}

}  // namespace
