/*
 * Tests how store locations come from a host's home folder, variables and path style, and how the
 * rest builds on them. DefaultPaths(host) gives the app folders, Paths::config(app, host) turns
 * them into a Config for one app, and newMapper(config, style) gives a mapper. The mapper's scan()
 * records files under relative keys, and its localPath() maps a key back to a path on this
 * machine. sessionID and codexBase read a session's id and a rollout's base name from a key alone.
 * FakeHost and TempDir supply the host and the files.
 */
#include "core/stores/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/base/files.h"
#include "core/stores/config.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// An empty variable counts as unset. Without a home folder the defaults are relative, and a
// Windows host joins with a backslash.
TEST(StoreLocationsTest, DefaultPathsFromEnvironment) {
  core::FakeHost h = testing_support::fakeHost("/home/ana");
  core::Paths p = core::DefaultPaths(h);
  EXPECT_EQ(p.ClaudeDir, "/home/ana/.claude");
  EXPECT_EQ(p.CodexDir, "/home/ana/.codex");

  h.vars["CLAUDE_CONFIG_DIR"] = "";  // set but empty: the default stays
  h.vars["CODEX_HOME"] = "/data/codex";
  p = core::DefaultPaths(h);
  EXPECT_EQ(p.ClaudeDir, "/home/ana/.claude");
  EXPECT_EQ(p.CodexDir, "/data/codex");

  h.homeDir = "";  // unknown home: relative defaults
  h.vars.clear();
  p = core::DefaultPaths(h);
  EXPECT_EQ(p.ClaudeDir, ".claude");
  EXPECT_EQ(p.CodexDir, ".codex");

  core::FakeHost w(core::PathStyle::windows());
  w.homeDir = "C:\\Users\\ana";
  EXPECT_EQ(core::DefaultPaths(w).ClaudeDir, "C:\\Users\\ana\\.claude");
}

// Only the exact names "claude" and "codex" switch syncing on. "Codex" turns on neither app.
// Machine comes from the fake host.
TEST(StoreLocationsTest, ConfigSwitchesOnOnlyTheExactApp) {
  const core::Paths p{"/c", "/x"};
  const core::FakeHost h = testing_support::fakeHost("/home/ana");
  EXPECT_TRUE(p.config("claude", h).SyncClaude);
  EXPECT_FALSE(p.config("claude", h).SyncCodex);
  EXPECT_TRUE(p.config("codex", h).SyncCodex);
  EXPECT_FALSE(p.config("Codex", h).SyncCodex);
  EXPECT_FALSE(p.config("Codex", h).SyncClaude);
  EXPECT_EQ(p.config("codex", h).Machine, "testbox");
}

// The fixed-seed shuffle makes the creation order arbitrary but repeatable. Each file's content is
// its own key, so its size must equal the key's length. Of the claude files, only the temporary
// one is left out, giving 3. Of the codex files, session_index.jsonl is left out, giving 2.
TEST(SessionFileMapTest, ScanRecordsEveryFileUnderItsKey) {
  TempDir t;
  const core::Paths p{t / "claude", t / "codex"};
  std::vector<std::string> files = {
      "claude/projects/F/abc.jsonl",
      "claude/projects/F/abc/subagents/agent-1.jsonl",
      "claude/projects/F/notes.txt",
      "claude/projects/F/half.jsonl.tidewell-tmp",
      "codex/sessions/2025/05/07/rollout-a.jsonl",
      "codex/archived_sessions/rollout-b.jsonl.zst",
      "codex/session_index.jsonl",
  };
  std::shuffle(files.begin(), files.end(), std::mt19937(7));
  for (const auto& f : files) writeFile(t / f, f);
  testing_support::setMtime(t / "claude/projects/F/abc.jsonl", 1700000000123456789);

  const core::FakeHost h = testing_support::fakeHost(t.path());
  auto claude = core::newMapper(p.config("claude", h), h.style()).scan();
  ASSERT_TRUE(claude) << claude.error().message();
  EXPECT_EQ(claude->size(), 3u);
  const core::localFile& abc = claude->at("claude/projects/F/abc.jsonl");
  EXPECT_EQ(abc.abs, t / "claude/projects/F/abc.jsonl");
  EXPECT_EQ(abc.size, static_cast<std::int64_t>(std::string("claude/projects/F/abc.jsonl").size()));
  // The modification time is kept to the nanosecond, not rounded to seconds.
  EXPECT_EQ(abc.mtime, 1700000000123456789);
  EXPECT_TRUE(claude->count("claude/projects/F/abc/subagents/agent-1.jsonl"));
  EXPECT_FALSE(claude->count("claude/projects/F/half.jsonl.tidewell-tmp"));

  auto codex = core::newMapper(p.config("codex", h), h.style()).scan();
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->size(), 2u);
  EXPECT_TRUE(codex->count("codex/sessions/2025/05/07/rollout-a.jsonl"));
  EXPECT_TRUE(codex->count("codex/archived_sessions/rollout-b.jsonl.zst"));
}

// A session folder moved to another disk and left as a link is the store all the same; links
// below it, and a dangling one in its place, are not followed.
TEST(SessionFileMapTest, SourceFoldersThatAreLinksAreFollowed) {
  TempDir t;
  const core::Paths p{t / "claude", t / "codex"};
  const core::FakeHost h = testing_support::fakeHost(t.path());
  writeFile(t / "disk/projects/F/abc.jsonl", "abc");
  writeFile(t / "disk/sessions/2025/rollout-a.jsonl", "a");
  writeFile(t / "disk/other/x.jsonl", "never followed");
  ASSERT_TRUE(core::makeDirs(t / "claude") && core::makeDirs(t / "codex"));
  // The links are the claude projects folder, the codex sessions folder, a codex archive link to a
  // missing target, and G inside the linked projects folder pointing at the folder that must never
  // be walked.
  for (const auto& [target, link] :
       std::vector<std::pair<std::string, std::string>>{{t / "disk/projects", t / "claude/projects"},
                                                        {t / "disk/sessions", t / "codex/sessions"},
                                                        {t / "disk/gone", t / "codex/archived_sessions"},
                                                        {t / "disk/other", t / "disk/projects/G"}}) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }
  auto claude = core::newMapper(p.config("claude", h), h.style()).scan();
  ASSERT_TRUE(claude) << claude.error().message();
  std::vector<std::string> keys;
  for (const auto& [key, file] : *claude) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  // The link G is recorded as itself (export leaves it out), its folder is not walked.
  EXPECT_EQ(keys, (std::vector<std::string>{"claude/projects/F/abc.jsonl", "claude/projects/G"}));
  // abs keeps the path through the link, not the target's path under "disk".
  EXPECT_EQ(claude->at("claude/projects/F/abc.jsonl").abs, t / "claude/projects/F/abc.jsonl");
  auto codex = core::newMapper(p.config("codex", h), h.style()).scan();
  ASSERT_TRUE(codex) << codex.error().message();
  // The dangling archive link adds nothing and is no error, so only the one session is found.
  EXPECT_EQ(codex->size(), 1u);
  EXPECT_TRUE(codex->count("codex/sessions/2025/rollout-a.jsonl"));
}

// Folders that do not exist give an empty map, not a failed scan.
TEST(SessionFileMapTest, MissingStoreIsEmptyNotAnError) {
  TempDir t;
  const core::FakeHost h = testing_support::fakeHost(t.path());
  const core::Paths p{t / "none", t / "none2"};
  auto files = core::newMapper(p.config("codex", h), h.style()).scan();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

// A key maps back only if it lies in one of the mapper's own session folders. Keys of the other
// app and session_index.jsonl give no path. A Windows mapper joins the key's parts with
// backslashes.
TEST(SessionFileMapTest, LocalPathMapsKeysOfItsOwnSourcesOnly) {
  const core::Paths p{"/c", "/x"};
  const core::FakeHost h = testing_support::fakeHost("/home/ana");
  const core::mapper codex = core::newMapper(p.config("codex", h), core::PathStyle::posix());
  EXPECT_EQ(codex.localPath("codex/sessions/2025/05/07/x.jsonl").value_or("?"),
            "/x/sessions/2025/05/07/x.jsonl");
  EXPECT_EQ(codex.localPath("codex/archived_sessions/y.jsonl").value_or("?"), "/x/archived_sessions/y.jsonl");
  EXPECT_FALSE(codex.localPath("claude/projects/F/a.jsonl"));
  EXPECT_FALSE(codex.localPath("codex/session_index.jsonl"));

  core::Config wc;
  wc.CodexDir = "C:\\Users\\ana\\.codex";
  wc.SyncCodex = true;
  const core::mapper win = core::newMapper(wc, core::PathStyle::windows());
  EXPECT_EQ(win.localPath("codex/sessions/2025/05/07/x.jsonl").value_or("?"),
            "C:\\Users\\ana\\.codex\\sessions\\2025\\05\\07\\x.jsonl");
}

// A claude id is the name of a .jsonl directly in a project folder, and nested or other files give
// "". A codex id is the UUID that ends a rollout name, with or without ".zst", in either session
// folder. A tail that is no UUID, or an empty key, gives "".
TEST(SessionFileMapTest, SessionIdOfKeys) {
  const std::string uuid = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string rollout = "rollout-2025-05-07T17-24-21-" + uuid;
  const struct {
    const char* app;
    std::string key;
    std::string id;
  } cases[] = {
      {"claude", "claude/projects/F/abc.jsonl", "abc"},
      {"claude", "claude/projects/F/abc/subagents/agent-1.jsonl", ""},
      {"claude", "claude/projects/F/notes.txt", ""},
      {"claude", "other/projects/F/abc.jsonl", ""},
      {"codex", "codex/sessions/2025/05/07/" + rollout + ".jsonl", uuid},
      {"codex", "codex/sessions/2025/05/07/" + rollout + ".jsonl.zst", uuid},
      {"codex", "codex/archived_sessions/" + rollout + ".jsonl", uuid},
      {"codex", "codex/sessions/rollout-2025-05-07T17-24-21-short.jsonl", ""},
      {"codex", "codex/sessions/notes.jsonl", ""},
      {"codex", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::sessionID(c.app, c.key), c.id) << c.key;
}

// The folders and a ".zst" ending are dropped, and a key ending in "/" gives its last folder. Only
// keys under exactly "codex/" have a base; any other key gives "".
TEST(SessionFileMapTest, CodexBaseNamesARolloutWhereverItLies) {
  const std::pair<std::string, std::string> cases[] = {
      {"codex/sessions/2025/05/07/r.jsonl", "r.jsonl"},
      {"codex/archived_sessions/r.jsonl.zst", "r.jsonl"},
      {"codex/sessions/dir/", "dir"},
      {"claude/projects/F/r.jsonl", ""},
      {"codexx/r.jsonl", ""},
  };
  for (const auto& [key, base] : cases) EXPECT_EQ(core::codexBase(key), base) << key;
}

}  // namespace
