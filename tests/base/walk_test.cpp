/*
 * Checks walkTree on real temporary trees. It reports the root (with an empty rel), then each
 * entry depth first with a folder before its contents. The callback's WalkStep decides whether to
 * go on, skip a folder's contents or stop. Folder entries carry their child count.
 */
#include "core/base/walk.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support.h"

namespace {

using testing_support::TempDir;

TEST(WalkTest, VisitsInNameOrderWhateverTheCreationOrder) {
  TempDir t;
  std::vector<std::string> files = {"b/2.txt", "a.txt", "b/1.txt", "B.txt", "c/d/e.txt", "a-b.txt", "b/10.txt"};
  std::shuffle(files.begin(), files.end(), std::mt19937(42));
  for (const auto& f : files) testing_support::writeFile(t / f, f);
  ASSERT_EQ(mkdir((t / "empty").c_str(), 0755), 0);

  std::vector<std::string> seen;
  core::walkTree(t.path(), [&](const core::WalkEntry& e) {
    EXPECT_FALSE(e.error);
    seen.push_back(e.rel + (e.type == core::EntryType::folder ? "/" + std::to_string(e.children) : ""));
    return core::WalkStep::next;
  });
  const std::vector<std::string> want = {"/6", "B.txt", "a-b.txt", "a.txt", "b/3", "b/1.txt", "b/10.txt",
                                         "b/2.txt", "c/1", "c/d/1", "c/d/e.txt", "empty/0"};
  EXPECT_EQ(seen, want);
}

TEST(WalkTest, NeverFollowsLinksAndHonoursSkip) {
  TempDir t;
  testing_support::writeFile(t / "real/inner.txt", "x");
  testing_support::writeFile(t / "skip/hidden.txt", "x");
  ASSERT_EQ(symlink((t / "real").c_str(), (t / "link").c_str()), 0);

  std::vector<std::string> seen;
  core::walkTree(t.path(), [&](const core::WalkEntry& e) {
    seen.push_back(e.rel);
    if (e.rel == "link") {
      EXPECT_EQ(e.type, core::EntryType::link);
    }
    // skipFolder still reports skip itself but not hidden.txt. The link is reported as a link,
    // without its target's contents.
    return e.name == "skip" ? core::WalkStep::skipFolder : core::WalkStep::next;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"", "link", "real", "real/inner.txt", "skip"}));
}

TEST(WalkTest, MissingRootIsReportedOnce) {
  TempDir t;
  int calls = 0;
  core::walkTree(t / "missing", [&](const core::WalkEntry& e) {
    ++calls;
    EXPECT_TRUE(e.error && e.error->is(core::ErrorKind::not_found));
    return core::WalkStep::next;
  });
  EXPECT_EQ(calls, 1);
}

TEST(WalkTest, StopEndsTheWalk) {
  TempDir t;
  for (const char* f : {"a", "b", "c"}) testing_support::writeFile(t / f, "");
  int calls = 0;
  core::walkTree(t.path(), [&](const core::WalkEntry& e) {
    ++calls;
    return e.name == "a" ? core::WalkStep::stop : core::WalkStep::next;
  });
  // The root and a make two calls; b and c are never reported.
  EXPECT_EQ(calls, 2);
}

}  // namespace
