// The store written by the real programs, at its real paths: the scan lists every session
// file the programs wrote, under keys that name their conversations.
#include <gtest/gtest.h>

#include <set>

#include "core/base/text.h"
#include "core/stores/config.h"
#include "core/stores/sync.h"
#include "support.h"

namespace {

TEST(GeneratedStoreTest, ScanListsEverySessionFileTheProgramsWrote) {
  const std::string home = testing_support::generatedHome();
  // An empty home means no generated store was set up here, so the test skips instead of failing.
  if (home.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  const core::FakeHost host = testing_support::fakeHost(home);
  const core::Paths paths = core::DefaultPaths(host);

  for (const std::string app : {"claude", "codex"}) {
    // The scan yields a map from store keys to files, each carrying its absolute path in abs.
    auto files = core::newMapper(paths.config(app, host), host.style()).scan();
    ASSERT_TRUE(files) << files.error().message();
    std::set<std::string> ids, want;
    for (const auto& [key, file] : *files) {
      const std::string id = core::sessionID(app, key);
      // Keys for which sessionID gives nothing, such as files that are no conversation, stay out
      // of ids.
      if (!id.empty()) ids.insert(id);
    }
    for (const testing_support::GeneratedSession& s : testing_support::generatedSessions(app)) {
      want.insert(s.id);
      for (const std::string& abs : s.files) {
        const std::string root =
            app == "claude" ? paths.ClaudeDir + "/projects/" : paths.CodexDir + "/sessions/";
        if (!core::text::hasPrefix(abs, root)) continue;
        const std::string key =
            (app == "claude" ? "claude/projects/" : "codex/sessions/") + abs.substr(root.size());
        ASSERT_TRUE(files->count(key)) << key;
        EXPECT_EQ(files->at(key).abs, abs);
      }
    }
    // Sets are compared, so order and several files of one session do not matter.
    EXPECT_EQ(ids, want) << app;
  }
}

}  // namespace
