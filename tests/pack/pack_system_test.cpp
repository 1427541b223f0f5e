/*
 * Checks packSystem, which names the system a pack came from using its home folder and, when that
 * is empty, its entry names. As the cases show, drive-letter or UNC homes give windows, a home
 * under /Users/ gives macos and other homes linux; without a home the workspace names decide, and
 * an empty result means nothing tells.
 */
#include "core/pack/pack_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PackSystem, ToldByTheHomeFolderElseTheWorkspaceEntries) {
  const struct {
    std::string home;
    std::vector<std::string> entries;
    std::string system;
  } cases[] = {
      {R"(C:\Users\joshl)", {}, "windows"},
      {R"(d:\home)", {"workspace/_/srv/a"}, "windows"},  // the home folder first
      {R"(\\server\share\u)", {}, "windows"},
      {"/Users/kane", {}, "macos"},
      {"/home/ana", {"workspace/C/proj/a"}, "linux"},
      {"/Usersx/kane", {}, "linux"},
      {"", {"claude/projects/x/a.jsonl", "workspace/C/proj/a"}, "windows"},
      {"", {"workspace/_/srv/app/a"}, "posix"},
      {"", {"workspace/~/proj/a", "workspace/_/srv/a"}, "posix"},
      {"", {"workspace/~/proj/a"}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<core::ZipEntry> entries;
    for (const std::string& name : c.entries) {
      core::ZipEntry e;
      e.name = name;
      entries.push_back(e);
    }
    EXPECT_EQ(core::packSystem(c.home, entries), c.system) << c.home;
  }
}

}  // namespace
