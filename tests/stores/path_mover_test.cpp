// Home folders: the home part of a path and moving paths from the old homes to the new one, in
// both path styles.
#include "core/stores/path_mover.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using core::PathStyle;

TEST(PathMoverTest, Move) {
  const struct {
    const char* name;
    PathStyle style;
    std::vector<std::string> oldHomes;
    std::string newHome;
    std::string path, moved;
    // Left empty, it falls back to the old style through value_or below.
    std::optional<PathStyle> newStyle = std::nullopt;  // the old paths' style when not given
  } cases[] = {
      {"windows home itself",
       PathStyle::windows(),
       {R"(C:\Users\bob)"},
       R"(E:\Users\ann)",
       R"(C:\Users\bob)",
       R"(E:\Users\ann)"},
      {"windows other case",
       PathStyle::windows(),
       {R"(C:\Users\bob)"},
       R"(E:\Users\ann)",
       R"(C:\users\BOB\x)",
       R"(E:\Users\ann\x)"},
      {"windows slash",
       PathStyle::windows(),
       {R"(C:\Users\bob)"},
       R"(E:\Users\ann)",
       "C:\\Users\\bob/x",
       "E:\\Users\\ann/x"},
      {"windows longer name",
       PathStyle::windows(),
       {R"(C:\Users\bob)"},
       R"(E:\Users\ann)",
       R"(C:\Users\bobby)",
       R"(C:\Users\bobby)"},
      {"windows long-path prefix",
       PathStyle::windows(),
       {R"(C:\Users\bob)"},
       R"(E:\Users\ann)",
       R"(\\?\C:\Users\bob\x)",
       R"(\\?\E:\Users\ann\x)"},
      {"second home",
       PathStyle::windows(),
       {R"(C:\Users\bob)", R"(D:\Users\bob)"},
       R"(E:\Users\ann)",
       R"(D:\Users\bob\y)",
       R"(E:\Users\ann\y)"},
      {"posix home itself", PathStyle::posix(), {"/home/bob"}, "/home/ann", "/home/bob", "/home/ann"},
      {"posix below", PathStyle::posix(), {"/home/bob"}, "/home/ann", "/home/bob/x/y", "/home/ann/x/y"},
      {"posix other case", PathStyle::posix(), {"/home/bob"}, "/home/ann", "/home/BOB/x", "/home/BOB/x"},
      {"posix longer name", PathStyle::posix(), {"/home/bob"}, "/home/ann", "/home/bobby", "/home/bobby"},
      {"posix backslash is a name",
       PathStyle::posix(),
       {"/home/bob"},
       "/home/ann",
       R"(/home/bob\x)",
       R"(/home/bob\x)"},
      {"old home with a final slash",
       PathStyle::posix(),
       {"/home/bob/"},
       "/home/ann",
       "/home/bob/x",
       "/home/ann/x"},
      {"no new home", PathStyle::posix(), {"/home/bob"}, "", "/home/bob/x", "/home/bob/x"},
      {"windows to posix",
       PathStyle::windows(),
       {R"(C:\Users\bob)"},
       "/home/ann",
       R"(\\?\c:\users\BOB\a b\c/d)",
       "/home/ann/a b/c/d",
       PathStyle::posix()},
      {"macos to linux",
       PathStyle::posix(true),
       {"/Users/bob"},
       "/home/ann",
       "/users/BOB/x",
       "/home/ann/x",
       PathStyle::posix()},
  };
  for (const auto& c : cases) {
    // Arguments are the old style, the new style, the new home and the old homes, which are tried
    // in turn.
    const core::pathMover m =
        core::newPathMover(c.style, c.newStyle.value_or(c.style), c.newHome, c.oldHomes);
    EXPECT_EQ(m.move(c.path), c.moved) << c.name;
  }
}

TEST(PathMoverTest, CandidatesKeepOneSpellingOfEachFolder) {
  const struct {
    PathStyle style;
    std::string newHome;
    std::vector<std::string> candidates, oldHomes;
  } cases[] = {
      {PathStyle::windows(),
       R"(E:\Users\ann)",
       {R"(C:\Users\Bob)", "", R"(c:\users\bob\)", R"(e:\users\ANN)", R"(D:\Users\x)"},
       {R"(C:\Users\Bob)", R"(D:\Users\x)"}},
      {PathStyle::posix(),
       "/home/ann",
       {"/home/Bob", "/home/bob", "/home/bob/", "/home/ann/", "/home/Ann"},
       {"/home/Bob", "/home/bob", "/home/Ann"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::newPathMover(c.style, c.style, c.newHome, c.candidates).oldHomes, c.oldHomes);
}

TEST(PathMoverTest, GuessHome) {
  const struct {
    PathStyle style;
    const char* path;
    const char* home;
  } cases[] = {
      {PathStyle::windows(), R"(E:\Users\ann\src)", R"(E:\Users\ann)"},
      {PathStyle::windows(), R"(C:\Users\Bob)", R"(C:\Users\Bob)"},
      {PathStyle::windows(), R"(\\?\c:\USERS\Bob\x)", R"(c:\USERS\Bob)"},
      {PathStyle::windows(), R"(D:\work)", ""},
      {PathStyle::windows(), R"(C:\Users\)", ""},
      {PathStyle::windows(), R"(x C:\Users\bob)", ""},
      {PathStyle::windows(), "/home/mika", ""},
      {PathStyle::posix(), "/home/mika/code", "/home/mika"},
      {PathStyle::posix(), "/Users/kane/x", "/Users/kane"},
      {PathStyle::posix(), "/root/x", "/root"},
      {PathStyle::posix(), "/root", "/root"},
      {PathStyle::posix(), "/rootx/y", ""},
      {PathStyle::posix(), "/home/", ""},
      {PathStyle::posix(), "/home//x", ""},
      {PathStyle::posix(), "/srv/mika", ""},
      {PathStyle::posix(), R"(C:\Users\bob)", ""},
  };
  // An empty result covers a missing or empty name ("/home//x"), another top folder, text before
  // the path, and a path of the other style.
  for (const auto& c : cases) EXPECT_EQ(core::guessHome(c.style, c.path), c.home) << c.path;
}

}  // namespace
