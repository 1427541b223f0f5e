// Guards the rule that no test reads or writes the real stores of the machine it runs on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/base/walk.h"
#include "core/stores/config.h"
#include "support.h"

namespace {

// Every path below the real stores with its size, modification and change times.
std::map<std::string, std::string> snapshot(const std::string& realHome) {
  std::map<std::string, std::string> out;
  // Walks each of the three stores under the given home, and every entry found becomes one key, so
  // a file created or deleted there changes the map as much as one that is rewritten.
  for (const char* store : {"/.claude", "/.codex", "/.config/Claude"}) {
    core::walkTree(realHome + store, [&](const core::WalkEntry& e) {
      // An entry the walk could not read adds no key, and the walk carries on with the rest.
      if (e.error) return core::WalkStep::next;
      struct stat st {};
      lstat(e.path.c_str(), &st);
      // The change time is added to size and modification time because it also moves when only
      // metadata such as permissions or links change, which the other two would miss.
      out[e.path] = std::to_string(e.size) + "/" + std::to_string(e.mtime) + "/" +
                    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
      return core::WalkStep::next;
    });
  }
  return out;
}

TEST(TestSafetyTest, StoresPointIntoTheThrowawayHome) {
  const std::string realHome = std::getenv("FERRYLOG_TEST_REAL_HOME");
  const std::string home = core::realHost().home();
  ASSERT_FALSE(home.empty());
  EXPECT_NE(home, realHome);
  // None of these may be set in the test process, since the two expectations below want the store
  // paths built from the throwaway home alone.
  for (const char* var : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME", "APPDATA", "LOCALAPPDATA"}) {
    EXPECT_EQ(std::getenv(var), nullptr) << var;
  }
  const core::Paths p = core::DefaultPaths(core::realHost());
  EXPECT_EQ(p.ClaudeDir, home + "/.claude");
  EXPECT_EQ(p.CodexDir, home + "/.codex");
}

TEST(TestSafetyTest, CommandLineRunsLeaveTheRealStoresUntouched) {
  const std::string realHome = std::getenv("FERRYLOG_TEST_REAL_HOME");
  const auto before = snapshot(realHome);
  // Every command the program offers, run the way the tests run it.
  std::string out;
  for (const char* cmd : {"stats", "list", "export", "inspect", "import"}) {
    testing_support::runCommand({FERRYLOG_CLI, cmd, "--help"}, &out);
  }
  // Two real reads of the default stores follow the help texts, so the check below sees what an
  // actual listing prints.
  testing_support::runCommand({FERRYLOG_CLI, "stats", "--json"}, &out);
  testing_support::runCommand({FERRYLOG_CLI, "list", "--app", "claude", "--json"}, &out);
  EXPECT_EQ(out.find(realHome + "/.claude"), std::string::npos) << out;
  EXPECT_EQ(snapshot(realHome), before);
}

TEST(CommandLineTest, HelpVersionAndUsageErrors) {
  std::string out;
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI, "--version"}, &out), 0);
  EXPECT_NE(out.find("ferrylog-cli"), std::string::npos);
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI, "--help"}, &out), 0);
  EXPECT_NE(out.find("Usage"), std::string::npos);
  // A command that does not exist and no command at all both end with exit code 2, unlike the 0 of
  // help and version.
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI, "no-such-command"}), 2);
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI}), 2);
}

}  // namespace
