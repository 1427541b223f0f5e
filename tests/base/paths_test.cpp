/*
 * Checks PathStyle, a value built by windows() or posix() that does one platform's path text work:
 * cleaning, joining and splitting, volumes and absoluteness, the long-path prefix, and comparisons
 * that fold case or not. Each test builds the styles it needs and checks them against literal
 * inputs, mostly from tables.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::PathStyle;

struct CleanCase {
  const char* in;
  const char* want;
};

TEST(PathStyleTest, CleanWindows) {
  const PathStyle w = PathStyle::windows();
  // Cleaning turns slashes into backslashes and drops '.', empty parts and resolved '..'. A '..'
  // never climbs above a volume root (c:\a\..\.. gives c:\) but survives at the start of a
  // relative path (a\..\..\b gives ..\b), and a bare drive keeps its drive-relative form as C:.
  const CleanCase cases[] = {
      {"", "."},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"C:\\Users\\me\\", "C:\\Users\\me"},
      {"C:/Users//me/./app/../web", "C:\\Users\\me\\web"},
      {"c:\\a\\..\\..", "c:\\"},
      {"\\\\server\\share\\proj\\", "\\\\server\\share\\proj"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\", "\\"},
      {"D:\\work\\app", "D:\\work\\app"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.clean(c.in), c.want) << c.in;
}

TEST(PathStyleTest, CleanPosix) {
  const PathStyle p = PathStyle::posix();
  // In posix style a backslash is an ordinary character, and '/..' stays at '/'.
  const CleanCase cases[] = {
      {"", "."},          {"/", "/"},         {"//a//b/", "/a/b"},   {"/a/./b/../c", "/a/c"},
      {"/..", "/"},       {"a/../..", ".."},  {"a\\b", "a\\b"},      {"./", "."},
      {"/home/me/", "/home/me"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.clean(c.in), c.want) << c.in;
}

// join cleans what it builds, so ../web cancels app, but an all-empty join stays empty where clean
// would give '.'. ext looks only at the last name: the dot in docs.old does not count, a leading
// dot makes .gitignore all extension, and case is kept.
TEST(PathStyleTest, JoinBaseParentSplit) {
  const PathStyle w = PathStyle::windows();
  EXPECT_EQ(w.join({"C:\\src", "app", "x.py"}), "C:\\src\\app\\x.py");
  EXPECT_EQ(w.join({"C:", "x"}), "C:x");
  EXPECT_EQ(w.join({"", ""}), "");
  EXPECT_EQ(w.base("C:\\src\\app\\"), "app");
  EXPECT_EQ(w.base("C:\\"), "\\");
  EXPECT_EQ(w.parent("C:\\src\\app"), "C:\\src");
  EXPECT_EQ(w.parent("C:\\src"), "C:\\");
  EXPECT_EQ(w.split("C:\\src\\app.go").first, "C:\\src\\");
  EXPECT_EQ(w.split("C:\\src\\app.go").second, "app.go");

  const PathStyle p = PathStyle::posix();
  EXPECT_EQ(p.join({"/srv", "app", "../web"}), "/srv/web");
  EXPECT_EQ(p.base("/srv/app/"), "app");
  EXPECT_EQ(p.base("/"), "/");
  EXPECT_EQ(p.base(""), ".");
  EXPECT_EQ(p.parent("/srv/app"), "/srv");
  EXPECT_EQ(p.parent("/srv"), "/");
  EXPECT_EQ(p.parent("app"), ".");
  EXPECT_EQ(p.ext("docs.old/readme"), "");
  EXPECT_EQ(p.ext("a/Shot.PNG"), ".PNG");
  EXPECT_EQ(p.ext(".gitignore"), ".gitignore");
  EXPECT_EQ(w.ext("my.folder\\backup"), "");
}

// Windows style calls a path absolute only when it has both a volume and a root after it, so C:x
// and \x are not.
TEST(PathStyleTest, VolumesAndAbsolute) {
  const PathStyle w = PathStyle::windows();
  EXPECT_EQ(w.volumeName("C:\\x"), "C:");
  EXPECT_EQ(w.volumeName("\\\\server\\share\\proj"), "\\\\server\\share");
  EXPECT_EQ(w.volumeName("\\x"), "");
  EXPECT_TRUE(w.isAbs("C:\\x"));
  EXPECT_TRUE(w.isAbs("\\\\server\\share\\x"));
  EXPECT_FALSE(w.isAbs("C:x"));
  EXPECT_FALSE(w.isAbs("\\x"));
  EXPECT_FALSE(w.isAbs("src\\app.py"));

  const PathStyle p = PathStyle::posix();
  EXPECT_EQ(p.volumeName("/x"), "");
  EXPECT_TRUE(p.isAbs("/x"));
  EXPECT_FALSE(p.isAbs("x/y"));
  EXPECT_FALSE(p.isAbs("C:\\x"));
}

TEST(PathStyleTest, LongPrefixOnlyInWindowsStyle) {
  const PathStyle w = PathStyle::windows();
  EXPECT_TRUE(w.hasLongPrefix("\\\\?\\C:\\work"));
  EXPECT_EQ(w.stripLongPrefix("\\\\?\\C:\\work"), "C:\\work");
  EXPECT_EQ(w.stripLongPrefix("C:\\work"), "C:\\work");
  const PathStyle p = PathStyle::posix();
  EXPECT_FALSE(p.hasLongPrefix("\\\\?\\C:\\work"));
  EXPECT_EQ(p.stripLongPrefix("\\\\?\\x"), "\\\\?\\x");
}

// cutPrefix and inside match only at a separator boundary, so ana is no prefix of anastasia and
// app does not contain application. inside is strict, so a path is not inside itself. foldKey
// gives the folded form only when the style folds case.
TEST(PathStyleTest, CaseAwareComparison) {
  const PathStyle w = PathStyle::windows();
  EXPECT_TRUE(w.equal("C:\\Users\\Ana", "c:\\users\\ana"));
  EXPECT_TRUE(w.equal("D:\\ÄPFEL", "d:\\äpfel"));
  ASSERT_TRUE(w.cutPrefix("c:\\users\\ANA\\proj\\x.py", "C:\\Users\\ana\\").has_value());
  EXPECT_EQ(*w.cutPrefix("c:\\users\\ANA\\proj\\x.py", "C:\\Users\\ana\\"), "proj\\x.py");
  EXPECT_FALSE(w.cutPrefix("C:\\Users\\anastasia", "C:\\Users\\ana\\").has_value());
  EXPECT_TRUE(w.inside("C:\\src\\app\\web", "c:\\SRC\\app"));
  EXPECT_FALSE(w.inside("C:\\src\\application", "C:\\src\\app"));
  EXPECT_FALSE(w.inside("C:\\src\\app", "C:\\src\\app"));

  // Linux never merges two folders that differ only in case.
  const PathStyle linux = PathStyle::posix(false);
  EXPECT_FALSE(linux.equal("/home/Ana", "/home/ana"));
  EXPECT_FALSE(linux.inside("/home/Ana/x", "/home/ana"));
  EXPECT_TRUE(linux.inside("/home/ana/x", "/home/ana"));
  EXPECT_TRUE(linux.inside("/x", "/"));
  EXPECT_EQ(linux.foldKey("/Home/A"), "/Home/A");
  const PathStyle mac = PathStyle::posix(true);
  EXPECT_TRUE(mac.equal("/Users/Ana", "/users/ana"));
  EXPECT_EQ(mac.foldKey("/Users/Ana"), "/users/ana");
}

}  // namespace
