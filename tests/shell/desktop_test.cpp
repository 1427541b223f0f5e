// desktop(): the XDG desktop folder, else home/Desktop, else home.
#include "cmd/ferrylog/desktop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Every case starts from an emptied home, and the list follows the fallback order: an existing
// folder named by XDG_DESKTOP_DIR, else home/Desktop, else home itself.
TEST(ShellDesktop, FollowsUserDirsThenDesktopThenHome) {
  TempDir home;
  TempDir elsewhere;
  struct Case {
    const char* name;
    std::string userDirs;           // content of ~/.config/user-dirs.dirs; empty: no file
    std::vector<std::string> made;  // folders that exist
    std::string want;
  };
  const std::vector<Case> cases = {
      {"xdg folder",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n",
       {"桌面", "Desktop"},
       home / "桌面"},
      {"last line wins",
       "XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n",
       {"a", "b"},
       home / "b"},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/my \\\"desk\\\"\"\n", {"my \"desk\""}, home / "my \"desk\""},
      {"absolute", "XDG_DESKTOP_DIR=\"" + elsewhere.path() + "\"\n", {}, elsewhere.path()},
      {"named but missing", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", {"Desktop"}, home / "Desktop"},
      {"disabled", "XDG_DESKTOP_DIR=\"$HOME\"\n", {"Desktop"}, home.path()},
      {"relative is ignored", "XDG_DESKTOP_DIR=\"桌面\"\n", {"桌面", "Desktop"}, home / "Desktop"},
      {"other keys only", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", {"下载"}, home.path()},
      {"no file", "", {"Desktop"}, home / "Desktop"},
      {"nothing", "", {}, home.path()},
  };
  for (const Case& c : cases) {
    // Emptying home instead of making a new TempDir keeps the path that each `want` was built
    // from, and remove_all also removes .config, so no earlier case's user-dirs file survives.
    for (const auto& e : std::filesystem::directory_iterator(home.path()))
      std::filesystem::remove_all(e.path());
    // An empty userDirs writes no file at all, which is how the "no file" and "nothing" cases
    // differ from "other keys only".
    if (!c.userDirs.empty()) writeFile(home / ".config/user-dirs.dirs", c.userDirs);
    for (const std::string& d : c.made) std::filesystem::create_directories(home / d);
    // The case name is streamed so that a failure reports which row broke.
    EXPECT_EQ(ferrylog::desktop(testing_support::fakeHost(home.path())), c.want) << c.name;
  }
}

// Both config files exist and name different existing folders, so the result shows that
// XDG_CONFIG_HOME is read instead of ~/.config.
TEST(ShellDesktop, ReadsUserDirsUnderXdgConfigHomeAndNeedsAHome) {
  TempDir home;
  TempDir config;
  std::filesystem::create_directories(home / "Desktop");
  std::filesystem::create_directories(home / "Schreibtisch");
  writeFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  writeFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  core::FakeHost host = testing_support::fakeHost(home.path());
  host.vars["XDG_CONFIG_HOME"] = config.path();
  EXPECT_EQ(ferrylog::desktop(host), home / "Schreibtisch");

  // Without a home directory the result is empty, even though the config file still names a $HOME
  // folder that exists.
  host.homeDir.clear();
  EXPECT_EQ(ferrylog::desktop(host), "");
}

}  // namespace
