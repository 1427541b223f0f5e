/*
 * Exercises anchoredDirs::place, which creates the folders between a root and a destination and
 * reports each one it made, refusing any destination that runs through a link or a file below the
 * root or lies outside it; and diskSpaceAt for a path not yet created.
 */
#include "core/base/anchored_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/disk.h"
#include "core/base/files.h"
#include "support.h"

namespace {

using testing_support::TempDir;

TEST(AnchoredDirs, CreatesFoldersBelowTheRootAndReportsThem) {
  TempDir t;
  // The root itself may be a link (a store moved to another disk).
  ASSERT_TRUE(core::makeDirs(t / "real"));
  ASSERT_EQ(symlink((t / "real").c_str(), (t / "root").c_str()), 0);
  core::anchoredDirs dirs(t / "root");
  std::vector<std::string> created;
  auto p = dirs.place(t / "root/a/b/file.txt", &created);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->name, "file.txt");
  EXPECT_EQ(p->path(), t / "root/a/b/file.txt");
  // Parents are listed before their children, and only folders this call made.
  EXPECT_EQ(created, (std::vector<std::string>{t / "root/a", t / "root/a/b"}));
  EXPECT_TRUE(core::dirExists(t / "real/a/b"));
  created.clear();
  ASSERT_TRUE(dirs.place(t / "root/a/c/x", &created));
  ASSERT_TRUE(dirs.place(t / "root/a/b/y", &created));
  // "a" and "a/b" already exist, so "a/c" is the only new folder.
  EXPECT_EQ(created, (std::vector<std::string>{t / "root/a/c"}));
}

TEST(AnchoredDirs, NeverWritesThroughALinkOrOutsideTheRoot) {
  TempDir t;
  ASSERT_TRUE(core::makeDirs(t / "root"));
  ASSERT_TRUE(core::makeDirs(t / "elsewhere"));
  ASSERT_EQ(symlink((t / "elsewhere").c_str(), (t / "root/planted").c_str()), 0);
  testing_support::writeFile(t / "root/file", "x");
  core::anchoredDirs dirs(t / "root");
  // A link below the root, a file used as a folder, a ".." escape, the root itself and a sibling
  // sharing the root's name as a prefix.
  for (const std::string& dest : {t / "root/planted/x.txt", t / "root/planted/deeper/x.txt",
                                  t / "root/file/x", t / "root/../elsewhere/x", t / "root", t / "rootx/y"}) {
    SCOPED_TRACE(dest);
    auto p = dirs.place(dest, nullptr);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is(core::ErrorKind::invalid)) << p.error().message();
  }
  // Nothing reached the link's target.
  EXPECT_TRUE(std::filesystem::is_empty(t / "elsewhere"));
}

TEST(DiskSpace, FromTheNearestFolderThatExists) {
  TempDir t;
  auto here = core::diskSpaceAt(t.path());
  // The missing path is answered from a folder above it, on the same device.
  auto below = core::diskSpaceAt(t / "not/yet/there");
  ASSERT_TRUE(here && below);
  EXPECT_EQ(here->device, below->device);
  EXPECT_GT(below->available, 0u);
}

}  // namespace
