// What a pack may not do to the computer it is imported on, whoever made it: put its files among
// the user's own through a broad or store folder given as the target, or replace a file of the
// store that is no conversation log because its copy is larger.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/files.h"
#include "core/jobs/import.h"
#include "core/jobs/verify.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::projectOf;
using testing_support::readFile;
using testing_support::writeFile;

TEST(UntrustedPackTest, ABroadOrStoreFolderIsNoTarget) {
  struct place {
    const char* what;
    std::string target;
  };
  ClaudeMove m;
  const std::string data = m.t / "data";
  const std::vector<place> refused = {
      {"the home folder", m.home},
      {"the home folder through a trailing slash", m.home + "/"},
      {"a well-known folder of home", m.home + "/Desktop"},
      {"an ancestor of home", m.t / "home"},
      {"the root", "/"},
      {"the Claude store", m.home + "/.claude"},
      {"a folder inside the Claude store", m.home + "/.claude/projects/mine"},
      {"a folder holding the Codex store", data},
      {"a file", m.t / "a-file"},
      {"a folder inside a file", m.t / "a-file/new"},
  };
  writeFile(m.t / "a-file", "not a folder\n");
  for (const place& p : refused) {
    SCOPED_TRACE(p.what);
    core::importRequest r = m.request(p.target);
    r.paths.CodexDir = data + "/codex";
    const auto before = testing_support::tree(m.t.path());
    auto dry = core::PreviewImport(r, m.host);
    ASSERT_FALSE(dry);
    EXPECT_TRUE(dry.error().is(core::ErrorKind::invalid)) << dry.error().message();
    auto done = core::Import(r, m.host);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is(core::ErrorKind::invalid)) << done.error().message();
    EXPECT_NE(done.error().message().find("请另选一个文件夹"), std::string::npos) << done.error().message();
    EXPECT_EQ(testing_support::tree(m.t.path()), before);
    EXPECT_FALSE(core::dirExists(p.target + "/app"));
  }
  // A new folder of its own in home is the usual target.
  auto r = m.run(m.home + "/迁移");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(m.home + "/迁移/app/main.py"), "print('hi')\n");
}

// A project's memory notes are the user's own words: a larger copy in the pack goes beside them.
TEST(UntrustedPackTest, OnlyATranscriptIsReplacedByALargerCopy) {
  ClaudeMove m;
  const std::string notes = "/memory/MEMORY.md";
  m.oldStore.file(core::claudeProjectName(m.appDir) + notes, "The pack's notes, longer than the ones here.\n");
  m.exportPack();
  const std::string mine = m.store.projects() + "/" + projectOf(m.target + "/app") + notes;
  writeFile(mine, "mine\n");
  testing_support::setMtime(mine, m.host.nowNanos() - testing_support::kDay);

  auto dry = core::PreviewImport(m.request(), m.host);
  ASSERT_TRUE(dry) << dry.error().message();
  bool listed = false;
  for (const core::OrderedJson& row : (*dry)["entries"]) {
    if (!row["name"].get<std::string>().ends_with(notes)) continue;
    listed = true;
    EXPECT_EQ(row["action"], "keep");
  }
  EXPECT_TRUE(listed);

  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(mine), "mine\n");
  EXPECT_EQ(readFile(core::PathStyle::posix().parent(mine) + "/MEMORY (导入).md"),
            "The pack's notes, longer than the ones here.\n");
  EXPECT_EQ(r->Kept, 1);

  auto report = m.verify();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->complete());
  bool kept = false;
  for (const core::verifyEntry& e : report->files) kept |= e.name.ends_with(notes) && e.status == core::verifyStatus::kept;
  EXPECT_TRUE(kept);
}

}  // namespace
