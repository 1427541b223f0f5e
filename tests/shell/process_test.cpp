// Starting other programs from an argument vector: no shell ever reads the arguments.
#include "core/base/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support.h"

namespace {

// The string has shell metacharacters, quotes, a glob and doubled spaces, and printf must get it
// as one argument. The trailing empty argument must also survive, so the output is exactly tricky
// followed by "|".
TEST(ShellProcess, RunOutputPassesArgumentsVerbatim) {
  const std::string tricky = "a  b; echo injected $(id) `id` 'q' \"d\" *";
  const core::Result<std::string> out = core::runOutput({"printf", "%s|%s", tricky, ""});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, tricky + "|");

  // A program that cannot be found reports ErrorKind::not_found, which tells it apart from a
  // program that runs and fails.
  const core::Result<std::string> missing = core::runOutput({"ferrylog-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(core::ErrorKind::not_found)) << missing.error().message();

  const core::Result<std::string> failed = core::runOutput({"false"});
  ASSERT_FALSE(failed);
  // A nonzero exit is an error whose message names argv[0] and the exit status.
  EXPECT_EQ(failed.error().message(), "false exited with status 1");

  // An empty argument vector gives an error result.
  EXPECT_FALSE(core::runOutput({}));
}

// The child prints and then sends itself SIGTERM, so the status is 128 plus the signal number. The
// output written before the signal is still returned, and the extra entry shows up in the child's
// environment.
TEST(ShellProcess, RunToEndGivesStatusOutputAndTheExtraEnvironment) {
  const auto run = core::runToEnd({"sh", "-c", "printf '%s' \"$FERRYLOG_PROBE\"; kill -TERM $$"},
                                  {"FERRYLOG_PROBE=laid over"});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->output, "laid over");
  EXPECT_EQ(run->status, 128 + SIGTERM);
  EXPECT_FALSE(core::runToEnd({"ferrylog-no-such-program"}, {}));
}

TEST(ShellProcess, StartProcessDoesNotWait) {
  testing_support::TempDir dir;
  const std::string gate = dir / "gate";
  const std::string marker = dir / "started";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The child blocks on the gate until the test opens it: a starter that waited would hang.
  ASSERT_TRUE(core::startProcess({"sh", "-c", "read line < \"$0\"; touch \"$1\"", gate, marker}));
  // The marker cannot exist yet, because the child is still blocked reading the gate.
  EXPECT_FALSE(std::filesystem::exists(marker));
  testing_support::writeFile(gate, "go\n");
  // The loop polls up to 3000 × 10 ms, which is 30 s, for the child to touch the marker once the
  // gate has a writer.
  for (int i = 0; i < 3000 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(core::startProcess({"ferrylog-no-such-program"}));
}

TEST(ShellProcess, ChildTalksThroughPipesAndCanBeKilled) {
  core::Result<core::Child> cat =
      core::Child::start({.argv = {"cat"}, .pipeStdin = true, .pipeStdout = true});
  ASSERT_TRUE(cat) << cat.error().message();
  const std::string line = "{\"id\":1}\n";
  ASSERT_EQ(::write(cat->stdinFd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // Closing stdin gives cat end-of-file. Without it cat never exits and the read loop below would
  // block forever.
  cat->closeStdin();
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(cat->stdoutFd(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(got, line);
  EXPECT_EQ(*cat->wait(), 0);

  core::Result<core::Child> env =
      core::Child::start({.argv = {"printenv", "HOME"}, .extraEnv = {"HOME=/elsewhere"}, .pipeStdout = true});
  ASSERT_TRUE(env);
  got.clear();
  while ((n = ::read(env->stdoutFd(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(got, "/elsewhere\n");
  EXPECT_EQ(*env->wait(), 0);

  core::Result<core::Child> sleeper = core::Child::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(sleeper);
  sleeper->kill();
  // 128 + 9 follows the same signal rule for SIGKILL. A second wait returns the same status, so
  // waiting again on a child that was already reaped is allowed.
  EXPECT_EQ(*sleeper->wait(), 128 + 9);
  EXPECT_EQ(*sleeper->wait(), 128 + 9);
}

}  // namespace
