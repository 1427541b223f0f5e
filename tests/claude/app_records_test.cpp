/*
 * Tests how the desktop app's session records are found and read, and how the resulting state
 * decides which stored conversation files are dropped. claudeMetaRoots turns host variables into
 * candidate record roots. loadClaudeApp walks the account/inner folders under each root, parses
 * local_*.json records into the live map and collects deleted_* markers. removed and dropRemoved
 * then consult that state, using claudeSplit and claudeSessionOf to find the session a store key
 * belongs to. Each test builds its own temporary tree and fake host, so no state carries between
 * tests.
 */
#include "core/claude/app_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/limits.h"
#include "fixtures/claude_store.h"
#include "support.h"

namespace {

using core::PathStyle;
using fixtures::ClaudeAppRecords;
using fixtures::uuid;
using testing_support::TempDir;

// The expected list puts the APPDATA root first even though that folder was never created. After
// it come the Claude-Data profiles that hold a sessions folder, in name order. Last is the only
// package whose name starts exactly with Claude_ and that holds the sessions folder. ClaudeX_1,
// Other_1, Claude_nosessions and c-without-sessions are all left out.
TEST(ClaudeMetaRootsTest, WindowsRootsInSearchOrder) {
  TempDir tmp;
  const std::string local = tmp / "Local";
  // Created out of order: the search must come back sorted by name.
  for (const char* dir :
       {"Claude-Data/b-profile/claude-code-sessions", "Claude-Data/a-profile/claude-code-sessions",
        "Claude-Data/c-without-sessions/other",
        "Packages/Claude_pzs8sxrjxfjjc/LocalCache/Roaming/Claude/claude-code-sessions",
        "Packages/Claude_nosessions/LocalCache",
        "Packages/ClaudeX_1/LocalCache/Roaming/Claude/claude-code-sessions",
        "Packages/Other_1/LocalCache/Roaming/Claude/claude-code-sessions"}) {
    std::filesystem::create_directories(local + "/" + dir);
  }
  core::FakeHost host(PathStyle::windows());
  host.vars["APPDATA"] = "C:\\Users\\me\\AppData\\Roaming";
  host.vars["LOCALAPPDATA"] = local;
  // The temporary path is converted to Windows style so that it matches the roots the function
  // joins with backslashes.
  const std::string w = PathStyle::windows().clean(local);
  EXPECT_EQ(core::claudeMetaRoots(host),
            (std::vector<std::string>{
                "C:\\Users\\me\\AppData\\Roaming\\Claude\\claude-code-sessions",
                w + "\\Claude-Data\\a-profile\\claude-code-sessions",
                w + "\\Claude-Data\\b-profile\\claude-code-sessions",
                w + "\\Packages\\Claude_pzs8sxrjxfjjc\\LocalCache\\Roaming\\Claude\\claude-code-sessions",
            }));

  // With APPDATA unset and LOCALAPPDATA empty, no root remains, so loading finds neither records
  // nor markers.
  host.vars.erase("APPDATA");
  host.vars["LOCALAPPDATA"] = "";
  EXPECT_TRUE(core::claudeMetaRoots(host).empty());
  const core::claudeAppState state = core::loadClaudeApp(host);
  EXPECT_FALSE(state.hasApp);
  EXPECT_TRUE(state.deleted.empty());
}

// Judging by the table, the Library path under home is listed whenever home is set. Only an
// absolute XDG_CONFIG_HOME replaces the .config default, and its trailing slash does not survive
// into the result. An empty home drops every home-based root, but an absolute XDG value still
// gives one.
TEST(ClaudeMetaRootsTest, PosixRootsFollowXdgAndHome) {
  struct Case {
    const char* home;
    const char* xdg;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/home/me",
       nullptr,
       {"/home/me/.config/Claude/claude-code-sessions",
        "/home/me/Library/Application Support/Claude/claude-code-sessions"}},
      {"/home/me",
       "/xdg/conf/",
       {"/xdg/conf/Claude/claude-code-sessions",
        "/home/me/Library/Application Support/Claude/claude-code-sessions"}},
      // A relative XDG_CONFIG_HOME is not valid and falls back to the default.
      {"/home/me",
       "conf",
       {"/home/me/.config/Claude/claude-code-sessions",
        "/home/me/Library/Application Support/Claude/claude-code-sessions"}},
      {"", nullptr, {}},
      {"", "/xdg", {"/xdg/Claude/claude-code-sessions"}},
  };
  for (const Case& c : cases) {
    // The failure message shows home and the XDG value, or "-" when it is unset, so a failing row
    // can be identified.
    core::FakeHost host = testing_support::fakeHost(c.home);
    if (c.xdg) host.vars["XDG_CONFIG_HOME"] = c.xdg;
    EXPECT_EQ(core::claudeMetaRoots(host), c.want) << c.home << " " << (c.xdg ? c.xdg : "-");
  }
}

// The fake host's home is the temp dir and records go under the Linux app root inside it, so
// loadClaudeApp reaches them through the default roots.
class LoadClaudeAppTest : public ::testing::Test {
 protected:
  TempDir tmp;
  core::FakeHost host = testing_support::fakeHost(tmp.path());
  ClaudeAppRecords app{fixtures::linuxAppRoot(tmp.path())};
};

// lastActivityAt is truncated toward zero: 1765800000123.9 becomes 1765800000123 and -1.5 becomes
// -1. Rel is account/inner relative to the root. Markers count whether they are files or folders,
// and their names are kept as written, including a .json suffix.
TEST_F(LoadClaudeAppTest, ReadsRecordsAndMarkers) {
  const std::string file = app.session("acct-1", "inner-a",
                                       {.cliSessionId = uuid(1),
                                        .cwd = "/work/app",
                                        .title = "Fix the build",
                                        .archived = true,
                                        .lastActivityAt = 1765800000123.9});
  app.session("acct-1", "inner-a", {.cliSessionId = uuid(2), .lastActivityAt = -1.5});
  app.deleted("acct-1", "inner-a", uuid(3) + ".json");
  app.deleted("acct-2", "inner-b", uuid(4), /*asFolder=*/true);
  // Only the third level counts, and only exactly these names.
  app.raw("acct-1", "inner-a", "Local_x.json", R"({"cliSessionId":"upper"})");
  app.raw("acct-1", "inner-a", "local_x.json.bak", R"({"cliSessionId":"bak"})");
  app.raw("acct-1", "inner-a/deeper", "local_x.json", R"({"cliSessionId":"deep"})");
  testing_support::writeFile(app.root() + "/acct-1/local_x.json", R"({"cliSessionId":"shallow"})");
  // A marker at the account level is not collected; the deleted set holds only the two third-level
  // markers.
  testing_support::writeFile(app.root() + "/acct-1/deleted_shallow", "");

  const core::claudeAppState state = core::loadClaudeApp(host);
  EXPECT_TRUE(state.hasApp);
  ASSERT_EQ(state.live.size(), 2u);
  const core::claudeSessionMeta& m = state.live.at(uuid(1));
  EXPECT_EQ(m.Cwd, "/work/app");
  EXPECT_TRUE(m.Archived);
  EXPECT_EQ(m.File, file);
  EXPECT_EQ(m.Rel, "acct-1/inner-a");
  EXPECT_EQ(m.Title, "Fix the build");
  EXPECT_EQ(m.Updated, 1765800000123);
  EXPECT_EQ(state.live.at(uuid(2)).Updated, -1);
  EXPECT_FALSE(state.live.at(uuid(2)).Archived);
  EXPECT_EQ(state.deleted, (std::set<std::string, std::less<>>{uuid(3) + ".json", uuid(4)}));
}

// When the same session appears in several records, the one visited last replaces the earlier
// ones. Here that is acct-b/inner-1, whatever order the files were written in.
TEST_F(LoadClaudeAppTest, LaterRecordOfTheSameSessionWins) {
  // Written in reverse order; the search visits acct-a before acct-b, and inner-1 before inner-2.
  app.session("acct-b", "inner-1", {.cliSessionId = uuid(1), .title = "last", .localId = "z"});
  app.session("acct-a", "inner-2", {.cliSessionId = uuid(1), .title = "second", .localId = "y"});
  app.session("acct-a", "inner-1", {.cliSessionId = uuid(1), .title = "first", .localId = "x"});
  const core::claudeAppState state = core::loadClaudeApp(host);
  ASSERT_EQ(state.live.size(), 1u);
  EXPECT_EQ(state.live.at(uuid(1)).Title, "last");
  EXPECT_EQ(state.live.at(uuid(1)).Rel, "acct-b/inner-1");
}

// Each entry makes the whole record unusable. These include a wrong type in any known field, an
// empty or missing cliSessionId, a size at kDesktopRecordLimit or above, and nesting deeper than
// kJsonDepthLimit. hasApp stays false while no record is usable, even though the folders exist.
TEST_F(LoadClaudeAppTest, BadRecordsContributeNothing) {
  const std::string bad[] = {
      "",
      "not json",
      R"({"cliSessionId":"a","cwd":"/x")",  // truncated
      R"(["cliSessionId","a"])",
      R"("a string")",
      std::string("\x00\xff\xfe{\"cliSessionId\":\"a\"}\x01", 24),
      R"({"cliSessionId":"a","lastActivityAt":"1765800000000"})",
      R"({"cliSessionId":"a","isArchived":"false"})",
      R"({"cliSessionId":"a","isArchived":0})",
      R"({"cliSessionId":"a","cwd":["/x"]})",
      R"({"cliSessionId":"a","title":{"text":"t"}})",
      R"({"cliSessionId":7})",
      R"({"cliSessionId":""})",
      R"({"cwd":"/x"})",
      // Larger or deeper than any record: read no further.
      R"({"cliSessionId":"a","title":")" + std::string(core::kDesktopRecordLimit, 't') + R"("})",
      R"({"cliSessionId":"a","cwd":"/x","extra":)" + std::string(core::kJsonDepthLimit, '[') +
          std::string(core::kJsonDepthLimit, ']') + "}",
  };
  // The counter gives every bad record its own file name, so none of them overwrites another.
  int n = 0;
  for (const std::string& content : bad)
    app.raw("acct", "inner", "local_bad" + std::to_string(n++) + ".json", content);
  // A folder and a dangling link where a record would be: neither can be read.
  std::filesystem::create_directories(app.folder("acct", "inner") + "/local_folder.json");
  // The link points to a path that is never created, so opening it fails just as reading the
  // folder above does.
  std::filesystem::create_symlink(tmp / "missing", app.folder("acct", "inner") + "/local_link.json");

  const core::claudeAppState state = core::loadClaudeApp(host);
  EXPECT_FALSE(state.hasApp);
  EXPECT_TRUE(state.live.empty());

  // Null members count as absent, not as a wrong type.
  app.raw("acct", "inner", "local_null.json",
          R"({"cliSessionId":"ok","cwd":null,"isArchived":null,"title":null,"lastActivityAt":null})");
  // With null members the record is accepted, and the string fields come back empty.
  const core::claudeAppState withNull = core::loadClaudeApp(host);
  EXPECT_TRUE(withNull.hasApp);
  ASSERT_EQ(withNull.live.size(), 1u);
  EXPECT_EQ(withNull.live.at("ok").Cwd, "");
}

// A store-install root is reached through LOCALAPPDATA alone. The record's File is the cleaned
// Windows root joined with backslashes down to local_<id>.json.
TEST(ClaudeMetaRootsTest, WindowsStoreInstallRecordsAreRead) {
  TempDir tmp;
  core::FakeHost host(PathStyle::windows());
  host.vars["LOCALAPPDATA"] = tmp / "Local";
  const std::string w = PathStyle::windows().clean(tmp / "Local");
  ClaudeAppRecords msix(tmp / "Local/Packages/Claude_abc/LocalCache/Roaming/Claude/claude-code-sessions");
  msix.session("acct", "inner", {.cliSessionId = uuid(9), .cwd = "C:\\work"});
  const core::claudeAppState state = core::loadClaudeApp(host);
  ASSERT_EQ(state.live.count(uuid(9)), 1u);
  EXPECT_EQ(state.live.at(uuid(9)).File,
            w +
                "\\Packages\\Claude_abc\\LocalCache\\Roaming\\Claude\\claude-code-"
                "sessions\\acct\\inner\\local_" +
                uuid(9) + ".json");
}

// A marker always removes its session. Without records (hasApp false), nothing else is removed.
// With records, a session is removed when it is archived or not listed at all, as uuid(4) shows.
TEST(ClaudeAppStateTest, Removed) {
  core::claudeAppState none;
  none.deleted.insert(uuid(1));
  EXPECT_TRUE(none.removed(uuid(1)));
  EXPECT_FALSE(none.removed(uuid(2)));  // without records only markers remove anything

  core::claudeAppState app = none;
  app.hasApp = true;
  app.live[uuid(1)] = {};  // a marker wins over a record
  app.live[uuid(2)] = {};
  app.live[uuid(3)].Archived = true;
  EXPECT_TRUE(app.removed(uuid(1)));
  EXPECT_FALSE(app.removed(uuid(2)));
  EXPECT_TRUE(app.removed(uuid(3)));
  EXPECT_TRUE(app.removed(uuid(4)));
}

// Judging by the table, claudeSplit needs the exact claude/projects/ prefix, then a project
// segment and a slash, otherwise found is false. claudeSessionOf accepts only a lowercase
// 8-4-4-4-12 id at the start of rest; it may be followed by anything or by nothing.
TEST(ClaudeKeyTest, SplitAndSessionOf) {
  const std::string id = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";
  struct Case {
    std::string key, project, rest;
    bool found;
    std::string session;
  };
  const Case cases[] = {
      {"claude/projects/F/" + id + ".jsonl", "F", id + ".jsonl", true, id},
      {"claude/projects/F/" + id + "/subagents/agent-1.jsonl", "F", id + "/subagents/agent-1.jsonl", true,
       id},
      {"claude/projects/F/" + id, "F", id, true, id},  // no end anchor: the prefix is enough
      {"claude/projects/F/notes.txt", "F", "notes.txt", true, ""},
      {"claude/projects/F/0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9.jsonl", "F",
       "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9.jsonl", true, ""},
      {"claude/projects/F/0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f.jsonl", "F",
       "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f.jsonl", true, ""},  // one digit short
      {"claude/projects/F/0b1c2d3e_4f50-4617-8293-a4b5c6d7e8f9.jsonl", "F",
       "0b1c2d3e_4f50-4617-8293-a4b5c6d7e8f9.jsonl", true, ""},
      {"claude/projects/" + id, id, "", false, ""},
      {"claude/projects/F/", "F", "", true, ""},
      {"claude/projects/", "", "", false, ""},
      {"codex/sessions/" + id + ".jsonl", "", "", false, ""},
      {"claude/projectsX/F/" + id + ".jsonl", "", "", false, ""},
  };
  for (const Case& c : cases) {
    const core::claudeKeyParts parts = core::claudeSplit(c.key);
    EXPECT_EQ(parts.project, c.project) << c.key;
    EXPECT_EQ(parts.rest, c.rest) << c.key;
    EXPECT_EQ(parts.found, c.found) << c.key;
    EXPECT_EQ(core::claudeSessionOf(c.key), c.session) << c.key;
  }
}

// Builds a FileMap keyed by the given names; the tests below judge dropRemoved only by which keys
// remain.
core::FileMap keys(const std::vector<std::string>& names) {
  core::FileMap files;
  for (const std::string& name : names) files[name] = {"/nowhere/" + name, 1, 1};
  return files;
}

// The return value counts conversations, not files: one removed conversation can take its subagent
// files with it. A key with no session, such as the id placed directly under projects, is never
// dropped.
TEST(DropRemovedTest, DropsEveryFileOfARemovedConversationOnce) {
  const std::string upper = "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9";
  const std::vector<std::string> all = {
      "claude/projects/F/" + uuid(1) + ".jsonl",
      "claude/projects/F/" + uuid(1) + "/subagents/agent-1.jsonl",
      "claude/projects/F/" + uuid(1) + "/subagents/agent-1.meta.json",
      "claude/projects/F/" + uuid(2) + ".jsonl",
      "claude/projects/G/" + uuid(3) + ".jsonl",
      "claude/projects/G/" + uuid(4) + ".jsonl",
      "claude/projects/G/notes.txt",
      "claude/projects/G/" + upper + "/x.jsonl",
      "claude/projects/" + uuid(5),
  };

  // No desktop app at all: nothing goes.
  core::FileMap files = keys(all);
  // An empty state has neither records nor markers, so every key stays.
  EXPECT_EQ(core::dropRemoved(files, core::claudeAppState{}), 0u);
  EXPECT_EQ(files.size(), all.size());

  // Markers only: exactly the marked conversations go.
  core::claudeAppState markers;
  markers.deleted = {uuid(1), uuid(5)};
  files = keys(all);
  // uuid(1) goes with its transcript and two subagent files, so three keys leave but the count is
  // 1. The marker for uuid(5) has no matching session key.
  EXPECT_EQ(core::dropRemoved(files, markers), 1u);
  EXPECT_EQ(files.size(), all.size() - 3);
  EXPECT_EQ(files.count("claude/projects/" + uuid(5)), 1u);

  // One listed conversation, one archived: every other one goes, keys without a session stay.
  core::claudeAppState app;
  app.hasApp = true;
  app.live[uuid(2)] = {};
  app.live[uuid(3)].Archived = true;
  files = keys(all);
  // uuid(1) is unlisted, uuid(3) is archived and uuid(4) is unlisted, which makes three. The
  // listed uuid(2), notes.txt and the uppercase folder stay.
  EXPECT_EQ(core::dropRemoved(files, app), 3u);
  std::vector<std::string> left;
  for (const auto& [key, file] : files) left.push_back(key);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "claude/projects/" + uuid(5), "claude/projects/F/" + uuid(2) + ".jsonl",
                      "claude/projects/G/" + upper + "/x.jsonl", "claude/projects/G/notes.txt"}));
}

}  // namespace
