/*
 * Tests the file helpers: writeAtomic creates missing parents, writes owner-only files and
 * replaces the target without leaving a temporary file or touching names it did not create;
 * writeNew writes a fresh file; copyFile copies bytes but not the modification time and reports a
 * missing source as not_found; dirExists answers true only for folders.
 */
#include "core/base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/walk.h"

#include "support.h"

namespace {

using testing_support::TempDir;

// A folder that cannot be listed reads as empty.
std::vector<std::string> namesIn(const std::string& dir) {
  return core::listFolder(dir).value_or(std::vector<std::string>{});
}

// A failed stat leaves the mode at 0.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FileHelpersTest, WriteAtomicCreatesParentsAndReplaces) {
  TempDir t;
  const std::string target = t / "a/b/state.json";
  ASSERT_TRUE(core::writeAtomic(target, "first"));
  EXPECT_EQ(testing_support::readFile(target), "first");
  EXPECT_EQ(modeOf(target), 0600u);
  // Every bit of 0755 must be set on the parent writeAtomic made; the right side works out to
  // 0755.
  EXPECT_EQ(modeOf(t / "a/b") & 0755u, 0755u & ~0022u & 0755u);
  ASSERT_TRUE(core::writeAtomic(target, "second"));
  EXPECT_EQ(testing_support::readFile(target), "second");
  // No temporary file remains after the replace.
  EXPECT_EQ(namesIn(t / "a/b"), std::vector<std::string>{"state.json"});
}

// The temporary file is a new one of its own: a file or a link planted at a name another run
// would use is neither truncated nor followed.
TEST(FileHelpersTest, WriteAtomicNeverWritesThroughAPlantedName) {
  TempDir t;
  const std::string target = t / "state.json";
  testing_support::writeFile(t / "elsewhere", "keep");
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (target + ".tidewell-tmp").c_str()), 0);
  // A file at a name shaped like another writer's temporary name.
  testing_support::writeFile(target + ".0000beef.tidewell-tmp", "another writer's");
  ASSERT_TRUE(core::writeAtomic(target, "new"));
  ASSERT_TRUE(core::writeNew(t / "fresh.json", "new too"));
  EXPECT_EQ(testing_support::readFile(target), "new");
  EXPECT_EQ(testing_support::readFile(t / "fresh.json"), "new too");
  EXPECT_EQ(testing_support::readFile(t / "elsewhere"), "keep");
  EXPECT_EQ(testing_support::readFile(target + ".0000beef.tidewell-tmp"), "another writer's");
  // state.json, fresh.json, elsewhere and the two planted names, so no temporary file is left.
  EXPECT_EQ(namesIn(t.path()).size(), 5u);
}

TEST(FileHelpersTest, WriteAtomicFailureLeavesTargetAlone) {
  TempDir t;
  const std::string target = t / "dir-in-the-way";
  // A non-empty folder at the target cannot be replaced by a file.
  ASSERT_TRUE(core::makeDirs(target + "/x"));
  auto st = core::writeAtomic(target, "data");
  EXPECT_FALSE(st);
  EXPECT_TRUE(core::dirExists(target));
  EXPECT_EQ(namesIn(t.path()), std::vector<std::string>{"dir-in-the-way"});
}

TEST(FileHelpersTest, CopyFileCopiesBytesNotTimes) {
  TempDir t;
  std::string big(3 << 20, 'x');
  // A zero byte in the middle shows copying goes by bytes, not by C string.
  big[12345] = '\0';
  testing_support::writeFile(t / "src", big);
  // 1e18 nanoseconds, which is 1e9 seconds, so the check below can tell whether the time was
  // carried.
  testing_support::setMtime(t / "src", 1000000000LL * 1000000000LL);
  ASSERT_TRUE(core::copyFile(t / "src", t / "deep/er/dst"));
  EXPECT_EQ(testing_support::readFile(t / "deep/er/dst"), big);
  struct stat st {};
  stat((t / "deep/er/dst").c_str(), &st);
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);

  auto missing = core::copyFile(t / "nope", t / "dst2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(core::ErrorKind::not_found));
}

TEST(FileHelpersTest, DirExistsOnlyForFolders) {
  TempDir t;
  testing_support::writeFile(t / "f", "");
  EXPECT_TRUE(core::dirExists(t.path()));
  EXPECT_FALSE(core::dirExists(t / "f"));
  EXPECT_FALSE(core::dirExists(t / "missing"));
  EXPECT_FALSE(core::dirExists(""));
}

}  // namespace
