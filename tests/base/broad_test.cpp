/*
 * Checks broadFolderIn, which marks folders too broad to pack as a workspace, under each path
 * style: the empty path, drive or file-system roots, home, well-known user folders and, on POSIX,
 * home's ancestors, top-level folders and mount points. Folders inside those user folders, and
 * ordinary project folders, are not broad.
 */
#include "core/base/broad.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

using testing_support::TempDir;

TEST(BroadFolderTest, WindowsRules) {
  core::FakeHost h(core::PathStyle::windows());
  const std::string home = "C:\\Users\\ana";
  const struct {
    const char* path;
    bool broad;
  } cases[] = {
      {"", true},
      {"C:\\", true},
      {"\\\\?\\C:\\", true},
      {"C:", true},
      {"c:\\USERS\\Ana", true},
      {"C:\\Users\\ana\\Downloads\\", true},
      {"C:\\Users\\ana\\AppData", true},
      {"\\\\?\\C:\\Users\\ana\\Desktop", true},
      {"C:\\Users\\ana\\Downloads\\project", false},
      {"C:\\Users\\ana\\Library", false},
      {"D:\\work", false},
      {"C:\\Users", false},
  };
  // On Windows home matches regardless of case and of the long-path prefix, a trailing separator
  // changes nothing, and the folder above home is not broad.
  for (const auto& c : cases) EXPECT_EQ(core::broadFolderIn(h, c.path, home), c.broad) << c.path;
}

TEST(BroadFolderTest, PosixRules) {
  TempDir t;
  const std::string home = t / "home/ana";
  // The user-dirs file gives localized desktop and documents names, with $HOME expanded, so those
  // folders count as broad too.
  testing_support::writeFile(home + "/.config/user-dirs.dirs",
                             "# written by xdg-user-dirs-update\n"
                             "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  testing_support::writeFile(home + "/code/app/main.py", "");
  // A home reached through a link counts under both spellings.
  ASSERT_EQ(symlink(home.c_str(), (t / "ana-link").c_str()), 0);
  core::FakeHost h = testing_support::fakeHost(home);

  const struct {
    std::string path;
    bool broad;
  } cases[] = {
      {"", true},
      {".", true},
      {"/", true},
      {"/srv", true},
      {"/srv/", true},
      {"/srv/app", false},
      {home, true},
      {home + "/", true},
      {t / "home", true},  // an ancestor of home
      {t.path(), true},
      {home + "/Downloads", true},
      {home + "/.config", true},
      {home + "/Library", true},
      {home + "/桌面", true},
      {home + "/文档", true},
      {home + "/code", false},
      {home + "/code/app", false},
      {home + "/Downloads/project", false},
      {home + "/HOME", false},
  };
  // "/srv" is broad but "/srv/app" is not, and Downloads is broad while a project inside it is
  // not.
  for (const auto& c : cases) EXPECT_EQ(core::broadFolderIn(h, c.path, home), c.broad) << c.path;

  const std::string viaLink = t / "ana-link";
  // Home given through a link still matches the real path and its standard folders.
  EXPECT_TRUE(core::broadFolderIn(h, home, viaLink));
  EXPECT_TRUE(core::broadFolderIn(h, home + "/Desktop", viaLink));
  EXPECT_FALSE(core::broadFolderIn(h, home + "/code", viaLink));
  // Linux compares exactly: a folder that differs from home only in case is a project.
  EXPECT_FALSE(core::broadFolderIn(h, t / "home/ANA", home));
}

TEST(BroadFolderTest, MountPointIsBroad) {
  // /proc is a separate file system on every Linux machine this runs on.
  struct stat st {};
  if (stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc";
  // A home that does not exist keeps the home rules out of the way, so only the mount-point rule
  // applies, and folders below the mount are not broad.
  core::FakeHost h = testing_support::fakeHost("/nonexistent-home");
  EXPECT_TRUE(core::broadFolderIn(h, "/proc", "/nonexistent-home"));
  EXPECT_FALSE(core::broadFolderIn(h, "/proc/self/fdinfo", "/nonexistent-home"));
}

}  // namespace
