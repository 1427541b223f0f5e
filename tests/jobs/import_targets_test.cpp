// The registry of import targets: each target once and in order, private, never written or read
// through a link, and still readable after a crash cut its last line.
#include "core/jobs/import_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(ImportTargetsTest, EachTargetOnceInTheOrderFirstRecorded) {
  TempDir t;
  const std::string store = t / "store";
  EXPECT_TRUE(core::recordedTargets(store).empty());
  // Four spellings of two folders: a trailing slash and "/./" name the same folder, so "a/./" and
  // the second "b" repeat earlier entries.
  for (const std::string& target : {t / "a", t / "b/", t / "a/./", t / "b"}) {
    ASSERT_TRUE(core::recordImportTarget(store, target)) << target;
  }
  EXPECT_EQ(core::recordedTargets(store), (std::vector<std::string>{t / "a", t / "b"}));
  const std::string registry = store + "/ferrylog-backup/targets.jsonl";
  const std::string lines = readFile(registry);
  // One line per distinct target: the repeats are never appended, not merely dropped on reading.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  // The registry is private: owner read and write, nothing for group or others.
  EXPECT_EQ(std::filesystem::status(registry).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ImportTargetsTest, ALinkInItsPlaceIsNeitherWrittenNorRead) {
  TempDir t;
  const std::string store = t / "store", elsewhere = t / "elsewhere.jsonl";
  writeFile(elsewhere, "{\"target\":\"/\"}\n");
  std::filesystem::create_directories(store + "/ferrylog-backup");
  // The registry's own name is a symbolic link to a file outside the store.
  std::filesystem::create_symlink(elsewhere, store + "/ferrylog-backup/targets.jsonl");
  const core::Status recorded = core::recordImportTarget(store, t / "a");
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().is(core::ErrorKind::invalid)) << recorded.error().message();
  // The linked file keeps its one line, and nothing is read through the link, though that line
  // names a target.
  EXPECT_EQ(readFile(elsewhere), "{\"target\":\"/\"}\n");
  EXPECT_TRUE(core::recordedTargets(store).empty());
}

TEST(ImportTargetsTest, ALineCutOffByACrashIsSkippedAndTheNextStandsAlone) {
  TempDir t;
  const std::string store = t / "store";
  // The second line stops mid-key with no newline, as a crash during a write leaves it.
  writeFile(store + "/ferrylog-backup/targets.jsonl", "{\"target\":\"/x\"}\n{\"targ");
  ASSERT_TRUE(core::recordImportTarget(store, "/y"));
  // The fragment is skipped and "/y" still parses, so the new record must start on a fresh line
  // rather than continue the fragment.
  EXPECT_EQ(core::recordedTargets(store), (std::vector<std::string>{"/x", "/y"}));
}

}  // namespace
