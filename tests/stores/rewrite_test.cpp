// Transcript path rewriting: which forms of a path a rewriter registers, where a registered
// path counts as matched in a line, and whole streams, plain and Zstandard-compressed.
#include "core/stores/rewrite.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "core/base/limits.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using core::PathStyle;
using testing_support::TrickleReader;

// line() returns a view into either the input or the scratch string, so the result is copied
// before that string goes out of scope.
std::string rewriteLine(const core::lineRewriter& rw, std::string_view in) {
  std::string out;
  return std::string(rw.line(in, out));
}

// Pairs go in through with() in the order given, and that order decides ties (see WhichPairWins).
core::lineRewriter rewriterOf(PathStyle style,
                              const std::vector<std::pair<std::string, std::string>>& paths) {
  return core::lineRewriter(style).with(paths);
}

// Each case: a line as it stands in a transcript (JSON-escaped) and what it becomes.
struct LineCase {
  // Written as the rewriter receives it: a path's backslash is doubled here, and doubled again
  // inside a JSON string nested in a string.
  const char* in;
  const char* out;
};

// The input is streamed after a failure, so each failing case names its own line.
void expectLines(const core::lineRewriter& rw, const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) EXPECT_EQ(rewriteLine(rw, c.in), c.out) << c.in;
}

// The old path matches only where a separator or a closing mark follows it, such as a quote,
// brace, bracket, backtick or full-width punctuation. A following letter, ".", ":", "-", a space
// or the line's end leaves it as it stands. The slash spelling C:/a is replaced by a slash
// spelling of the new path.
TEST(LineRewriterTest, WindowsPathCountsOnlyAsAWholePath) {
  const auto rw = rewriterOf(PathStyle::windows(), {{R"(C:\a)", R"(D:\new)"}});
  expectLines(
      rw, {
              {R"("C:\\ab")", R"("C:\\ab")"},
              {R"("C:\\a\\b")", R"("D:\\new\\b")"},
              {R"({"cwd":"C:\\a"})", R"({"cwd":"D:\\new"})"},
              {R"(cd C:\\a && ls)", R"(cd C:\\a && ls)"},
              {R"(at C:\\a.)", R"(at C:\\a.)"},
              {R"(at C:\\a:)", R"(at C:\\a:)"},
              {R"(at C:\\a)", R"(at C:\\a)"},
              {R"(see C:/a/b and C:/ab)", R"(see D:/new/b and C:/ab)"},
              // Windows ignores case: so does the rewriter.
              {R"("c:\\A\\b")", R"("D:\\new\\b")"},
              {R"({\"cwd\":\"C:\\\\a\\\\b\"})", R"({\"cwd\":\"D:\\\\new\\\\b\"})"},
              {"在 C:\\\\a，然后", "在 D:\\\\new，然后"},
              {"(C:\\\\a) `C:\\\\a` 「C:\\\\a」 C:\\\\a-", "(D:\\\\new) `D:\\\\new` 「D:\\\\new」 C:\\\\a-"},
          });
}

// As on Windows, but case counts: "/home/U" is another folder. The bare folder before "\r\n"
// stays, while a path below it on such a line is rewritten.
TEST(LineRewriterTest, PosixPathCountsOnlyAsAWholePath) {
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u/a", "/srv/new"}});
  expectLines(rw, {
                      {R"("/home/u/ab")", R"("/home/u/ab")"},
                      {R"("/home/u/a/b")", R"("/srv/new/b")"},
                      {R"("/home/u/a")", R"("/srv/new")"},
                      {R"(cd /home/u/a && ls)", R"(cd /home/u/a && ls)"},
                      {R"(/home/u/a-old/x /home/u/a=1)", R"(/home/u/a-old/x /home/u/a=1)"},
                      {R"("/home/U/a/b")", R"("/home/U/a/b")"},
                      {R"({\"cwd\":\"/home/u/a\"})", R"({\"cwd\":\"/srv/new\"})"},
                      {"/home/u/a/x\r\n", "/srv/new/x\r\n"},
                      {"/home/u/a\r\n", "/home/u/a\r\n"},
                  });
}

TEST(LineRewriterTest, RegisteredForms) {
  const struct {
    const char* name;
    PathStyle style;
    std::string from, to;
    std::vector<std::string> froms;
  } cases[] = {
      {"windows path",
       PathStyle::windows(),
       R"(C:\a b)",
       R"(D:\n)",
       {R"(C:\\a b)", R"(C:\\\\a b)", "C:/a b", R"(\\\\?\\C:\\a b)", R"(\\\\\\\\?\\\\C:\\\\a b)", "/C:/a%20b"}},
      {"windows path without backslash",
       PathStyle::windows(),
       "C:",
       "D:",
       {"C:", R"(\\\\?\\C:)", R"(\\\\\\\\?\\\\C:)", "/C:"}},
      {"posix path", PathStyle::posix(), "/home/u/p", "/x", {"/home/u/p"}},
      // A "\" is part of a POSIX name: no slash form that would match /home/u/a/b.
      {"posix backslash",
       PathStyle::posix(),
       R"(/home/u/a\b)",
       "/x",
       {R"(/home/u/a\\b)", R"(/home/u/a\\\\b)", "/home/u/a%5Cb"}},
      {"quote",
       PathStyle::posix(),
       R"(/p/say "hi")",
       "/x",
       {R"(/p/say \"hi\")", R"(/p/say \\\"hi\\\")", "/p/say%20%22hi%22"}},
      {"html characters",
       PathStyle::posix(),
       "/home/u/R&D <1>",
       "/x",
       {R"(/home/u/R\u0026D \u003c1\u003e)", R"(/home/u/R\\u0026D \\u003c1\\u003e)", "/home/u/R&D <1>",
        "/home/u/R&D%20%3C1%3E"}},
      {"beyond ascii",
       PathStyle::posix(),
       "/opt/Über/😀",
       "/x",
       {"/opt/Über/😀", R"(/opt/\u00dcber/\ud83d\ude00)", R"(/opt/\\u00dcber/\\ud83d\\ude00)",
        "/opt/%C3%9Cber/%F0%9F%98%80"}},
      {"new path beyond ascii", PathStyle::posix(), "/home/u/p", "/home/新 t", {"/home/u/p", "file:///home/u/p"}},
      {"onto itself", PathStyle::posix(), "/home/u/p", "/home/u/p", {}},
      {"windows, same path in another case", PathStyle::windows(), R"(C:\Users\Bob)", R"(c:\users\bob)", {}},
      {"posix, same path in another case", PathStyle::posix(), "/home/Bob", "/home/bob", {"/home/Bob"}},
      {"empty", PathStyle::posix(), "", "/x", {}},
  };
  // Each case uses a fresh rewriter, and the comparison covers the order of the pairs as well as
  // the set.
  for (const auto& c : cases) {
    core::lineRewriter rw(c.style);
    rw.addPath(c.from, c.to);
    std::vector<std::string> froms;
    for (const core::rewritePair& p : rw.pairs()) froms.push_back(p.from);
    EXPECT_EQ(froms, c.froms) << c.name;
  }
}

TEST(LineRewriterTest, EachSpellingBecomesTheSameSpellingOfTheNewPath) {
  const auto rw = rewriterOf(PathStyle::posix(), {{"/opt/w/Über Service", "/srv/新 Ü"}});
  expectLines(rw, {
                      {R"({"cwd":"/opt/w/Über Service/a"})", R"({"cwd":"/srv/新 Ü/a"})"},
                      {R"({"cmd":"cd '/opt/w/\u00dcber Service'"})", R"({"cmd":"cd '/srv/\u65b0 \u00dc'"})"},
                      {R"({\"workdir\":\"/opt/w/\\u00dcber Service\"})", R"({\"workdir\":\"/srv/\\u65b0 \\u00dc\"})"},
                      {"file:///opt/w/%C3%9Cber%20Service/a.py", "file:///srv/%E6%96%B0%20%C3%9C/a.py"},
                      // Upper-case hex digits only; the folder's start of a longer name stays.
                      {R"(/opt/w/\u00DCber Service/)", R"(/opt/w/\u00DCber Service/)"},
                      {"file:///opt/w/%C3%9Cber%20Services/", "file:///opt/w/%C3%9Cber%20Services/"},
                  });
  expectLines(rewriterOf(PathStyle::posix(), {{"/opt/w", "/srv/新 t"}}),
              {{R"("/opt/w/a" "file:///opt/w/a")", R"("/srv/新 t/a" "file:///srv/%E6%96%B0%20t/a")"}});
}

// A file pair from withFiles plus longestFirst lets the file's exact path win over the home folder
// when it ends at a space, ":" or a quote. "r.md.bak" is another file, so it falls to the home
// pair. A "realParentDir" value equal to the file's folder takes the file's new folder. Any other
// use of that folder, or a deeper path, goes with the home.
TEST(LineRewriterTest, FilesCountBeforeWordsAndTakeTheirFolderInFileHistory) {
  const auto rw = core::lineRewriter(PathStyle::posix())
                      .with({{"/home/u", "/home/v"}})
                      .withFiles({{"/home/u/Desktop/r.md", "/t/out/Desktop/r.md"}})
                      .longestFirst();
  expectLines(rw, {
                      {"File created successfully at: /home/u/Desktop/r.md (file state",
                       "File created successfully at: /t/out/Desktop/r.md (file state"},
                      {"/home/u/Desktop/r.md:12: x", "/t/out/Desktop/r.md:12: x"},
                      {R"("/home/u/Desktop/r.md")", R"("/t/out/Desktop/r.md")"},
                      {"/home/u/Desktop/r.md.bak ", "/home/v/Desktop/r.md.bak "},
                      {R"("realParentDir":"/home/u/Desktop"})", R"("realParentDir":"/t/out/Desktop"})"},
                      // Elsewhere the folder is only in the old home.
                      {R"("cwd":"/home/u/Desktop")", R"("cwd":"/home/v/Desktop")"},
                      {R"("realParentDir":"/home/u/Desktop/x"})", R"("realParentDir":"/home/v/Desktop/x"})"},
                  });
}

// Between styles, the matched prefix is replaced and the rest of the path has each backslash
// separator turned into a slash. Matching ignores case, and the new path is written as registered.
// The cases below pin where that rest ends: at an escape such as \n or \r\n, at a doubled
// backslash, or at a backslash that does not follow a path name.
TEST(LineRewriterTest, WindowsPathsBecomePosixPathsTailIncluded) {
  const auto rw = core::lineRewriter(PathStyle::windows(), PathStyle::posix())
                      .with({{R"(C:\Users\joshl\proj)", "/home/rin/迁移/proj"}, {R"(C:\Users\joshl)", "/home/rin"}});
  const std::string proj = "/home/rin/迁移/proj";
  expectLines(
      rw, {
              {R"({"cwd":"C:\\Users\\joshl\\proj"})", R"({"cwd":"/home/rin/迁移/proj"})"},
              {R"("C:\\Users\\joshl\\proj\\src\\a.py")", R"("/home/rin/迁移/proj/src/a.py")"},
              // The file system ignores case: the drive letter and the names in either case.
              {R"("c:\\Users\\joshl\\proj\\a.py")", R"("/home/rin/迁移/proj/a.py")"},
              {R"("C:\\users\\JOSHL\\Proj\\a.py")", R"("/home/rin/迁移/proj/a.py")"},
              {R"("C:/Users/joshl/proj/a.py" "c:/users/joshl/proj")", R"("/home/rin/迁移/proj/a.py" "/home/rin/迁移/proj")"},
              {R"("\\\\?\\C:\\Users\\joshl\\proj\\a.py")", R"("/home/rin/迁移/proj/a.py")"},
              {R"({\"workdir\":\"C:\\\\Users\\\\joshl\\\\proj\\\\src\"})", R"({\"workdir\":\"/home/rin/迁移/proj/src\"})"},
              // An escape after the path (a line end of the text) is no separator, at either escaping.
              {R"("saved C:\\Users\\joshl\\proj\\a.py\nnext")", R"("saved /home/rin/迁移/proj/a.py\nnext")"},
              {R"(\"C:\\\\Users\\\\joshl\\\\proj\\\\a.py\\nnext\")", R"(\"/home/rin/迁移/proj/a.py\\nnext\")"},
              {R"("C:\\Users\\joshl\\proj\\Recent\r\nd----")", R"("/home/rin/迁移/proj/Recent\r\nd----")"},
              {R"("C:\\Users\\joshl\\proj\\")", R"("/home/rin/迁移/proj/")"},
              // Names with spaces, brackets and escaped characters; inside longer strings.
              {R"("C:\\Users\\joshl\\proj\\red flag (4)\\\u00fcber\\a.py")",
               R"("/home/rin/迁移/proj/red flag (4)/\u00fcber/a.py")"},
              {R"("(see C:\\Users\\joshl\\proj\\a.py) and 'C:\\Users\\joshl\\proj'")",
               R"("(see /home/rin/迁移/proj/a.py) and '/home/rin/迁移/proj'")"},
              {R"("C:\\Users\\joshl\\AppData\\Local\\x")", R"("/home/rin/AppData/Local/x")"},
              // Backslashes that are not separators of such a path stay.
              {R"("C:\\Users\\joshl\\proj\\a.py | grep \\d+")", R"("/home/rin/迁移/proj/a.py | grep \\d+")"},
              {R"("regex \\d+ in C:\\Users\\joshl\\proj")", R"("regex \\d+ in /home/rin/迁移/proj")"},
              {R"("C:\\Users\\joshl\\proj\\\\server")", R"("/home/rin/迁移/proj\\\\server")"},
              {R"("C:\\Users\\joshlx\\a")", R"("C:\\Users\\joshlx\\a")"},
              {R"(file:///C:/Users/joshl/proj/a.py "file:///c:/users/joshl/proj")",
               R"(file:///home/rin/%E8%BF%81%E7%A7%BB/proj/a.py "file:///home/rin/%E8%BF%81%E7%A7%BB/proj")"},
          });
  // A WSL share path also matches through the "wsl$" alias in any case and through its
  // forward-slash spelling.
  const auto wsl = core::lineRewriter(PathStyle::windows(), PathStyle::posix())
                       .with({{R"(\\wsl.localhost\Ubuntu\home\u\p)", "/home/rin/p"}});
  expectLines(wsl, {
                       {R"("\\\\wsl.localhost\\Ubuntu\\home\\u\\p\\x.py")", R"("/home/rin/p/x.py")"},
                       {R"("\\\\wsl$\\ubuntu\\home\\u\\p")", R"("/home/rin/p")"},
                       {R"("//wsl.localhost/Ubuntu/home/u/p/x")", R"("/home/rin/p/x")"},
                   });
}

TEST(LineRewriterTest, MacPathsInEitherCaseAnyNormalizationAndThroughPrivate) {
  const auto rw = core::lineRewriter(PathStyle::posix(true), PathStyle::posix())
                      .with({{"/Users/ann/Café Projekt", "/home/rin/t/Café Projekt"}, {"/tmp/build", "/home/rin/t/build"}});
  expectLines(rw, {
                      {R"("/Users/ann/Café Projekt/a")", R"("/home/rin/t/Café Projekt/a")"},
                      {"\"/Users/ann/Cafe\xCC\x81 Projekt/a\"", R"("/home/rin/t/Café Projekt/a")"},
                      {R"("/users/ann/café projekt/a")", R"("/home/rin/t/Café Projekt/a")"},
                      {R"("/Users/ANN/Caf\u00e9 projekt")", R"("/home/rin/t/Caf\u00e9 Projekt")"},
                      {R"("/private/tmp/build/x" "/tmp/build/x")", R"("/home/rin/t/build/x" "/home/rin/t/build/x")"},
                      {R"("/Users/ann/Café Projektx" "/private/tmp/buildx")", R"("/Users/ann/Café Projektx" "/private/tmp/buildx")"},
                  });
}

TEST(LineRewriterTest, PathsWithHtmlCharactersAreRewrittenInBothSpellings) {
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u/R&D", "/srv/R&D 2"}});
  expectLines(rw, {
                      // As both apps write them, and as this program's writer does.
                      {R"({"file_path":"/home/u/R&D/a.md"})", R"({"file_path":"/srv/R&D 2/a.md"})"},
                      {R"({"file_path":"/home/u/R\u0026D/a.md"})", R"({"file_path":"/srv/R\u0026D 2/a.md"})"},
                      {R"({\"p\":\"/home/u/R&D\"})", R"({\"p\":\"/srv/R&D 2\"})"},
                      {R"(/home/u/R&Dx)", R"(/home/u/R&Dx)"},
                  });
}

TEST(LineRewriterTest, WhichPairWins) {
  // Folders before the homes that hold them: the project's new place wins at the same position.
  const auto ordered = rewriterOf(PathStyle::windows(), {{R"(C:\Users\bob\proj)", R"(E:\t\proj)"},
                                                         {R"(C:\Users\bob)", R"(C:\Users\ann)"}});
  // Both pairs start at position 0 of the first line, and the first pair listed is taken, so the
  // project does not end up under the new home.
  expectLines(ordered, {{R"("C:\\Users\\bob\\proj\\x")", R"("E:\\t\\proj\\x")"},
                        {R"("C:\\Users\\bob\\other")", R"("C:\\Users\\ann\\other")"}});

  // Replaced text is never searched again, and a match that overlaps a replacement is dropped.
  const auto chain = rewriterOf(PathStyle::posix(), {{"/a", "/b"}, {"/b", "/c"}, {"/a/b/x", "/z"}});
  // "/a/ /b/": the "/b" written for "/a" is not searched again, while the original "/b" becomes
  // "/c". "/a/b/x/": "/a" wins at 0, and "/a/b/x" overlaps that replacement and is dropped. The
  // "/b" at 2 is fresh text, giving "/b" + "/c" + "/x/".
  expectLines(chain, {{"/a/ /b/", "/b/ /c/"}, {"/a/b/x/", "/b/c/x/"}});

  // A pair given to with() comes first; longestFirst puts the more specific folder first.
  const auto base = rewriterOf(PathStyle::posix(), {{"/w/app/lib", "/t/lib"}});
  const auto session = base.with({{"/w/app", "/t/app"}});
  // Here "/w/app" precedes "/w/app/lib", so "lib" keeps its place below "/t/app".
  expectLines(session, {{"/w/app/lib/x\"", "/t/app/lib/x\""}});
  // After longestFirst, "/w/app/lib" is tried first, while paths outside lib still fall to
  // "/w/app".
  expectLines(session.longestFirst(), {{"/w/app/lib/x\"", "/t/lib/x\""}, {"/w/app/src\"", "/t/app/src\""}});
}

TEST(LineRewriterTest, UnchangedLineIsTheInputItself) {
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u", "/home/v"}});
  const std::string in = "{\"cwd\":\"/srv/x\"}\n";
  std::string out = "stale";
  // Comparing data() pointers shows no copy was made: the returned view points into the input,
  // whatever out held.
  EXPECT_EQ(rw.line(in, out).data(), in.data());
  // empty() is true only for a rewriter with no pairs; registering one pair makes it false.
  EXPECT_TRUE(core::lineRewriter(PathStyle::posix()).empty());
  EXPECT_FALSE(rw.empty());
}

// The stream rewritten line by line, each line whole.
std::string byLines(const core::lineRewriter& rw, std::string_view text) {
  std::string all, out;
  while (!text.empty()) {
    // Each piece keeps its line feed, and a last line without one is taken to the end of the text.
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    // The view is appended before the next call reuses out, which could otherwise overwrite what
    // it points at.
    all += rw.line(text.substr(0, len), out);
    text.remove_prefix(len);
  }
  return all;
}

// Lines with paths everywhere, one of them longer than every buffer below, with matches
// across each place a buffer could end.
std::string sampleStream() {
  // A CRLF line and then an empty line, both at the start of the stream.
  std::string s = "{\"cwd\":\"/home/u/proj\"}\r\n\n";
  std::string longLine = "{\"content\":\"";
  // The loop runs until the line reaches 3u << 20 = 3,145,728 bytes. Every third entry (i = 0, 3,
  // 6, …) is "/home/u/projects/x", where "/home/u/proj" is not a whole path but "/home/u" is.
  for (int i = 0; longLine.size() < (3u << 20); ++i) {
    longLine += i % 3 ? "/home/u/proj/src/f" + std::to_string(i) + ".ts, " : "/home/u/projects/x ";
  }
  s += longLine + "\"}\n";
  s += "{\"p\":\"/home/u\"}\n/home/u/proj";  // the last line ends the stream without a line feed
  return s;
}

// The same for a Windows pack: the rest of each path, up to a "\n" escape, follows its folder.
std::string windowsSampleStream() {
  // The same layout as sampleStream, with each backslash written as the four characters a nested
  // JSON string holds.
  std::string s = "{\"cwd\":\"C:\\\\Users\\\\u\\\\proj\"}\r\n\n";
  std::string longLine = "{\"content\":\"";
  for (int i = 0; longLine.size() < (3u << 20); ++i) {
    longLine += i % 3 ? "C:\\\\Users\\\\u\\\\proj\\\\src\\\\f" + std::to_string(i) + ".ts\\n"
                      : "c:\\\\users\\\\u\\\\projects\\\\x ";
  }
  s += longLine + "\"}\n";
  s += "{\"p\":\"C:\\\\Users\\\\u\"}\nC:\\\\Users\\\\u\\\\proj\\\\a\\\\b";
  return s;
}

// Each stream must come out of copy() exactly as if every line were rewritten whole by byLines.
TEST(LineRewriterTest, StreamsEqualTheirLinesRewrittenWhole) {
  const struct {
    core::lineRewriter rw;
    std::string text;
  } streams[] = {
      {rewriterOf(PathStyle::posix(), {{"/home/u/proj", "/srv/t/proj"}, {"/home/u", "/home/v"}}), sampleStream()},
      {core::lineRewriter(PathStyle::windows(), PathStyle::posix())
           .with({{R"(C:\Users\u\proj)", "/srv/t/proj"}, {R"(C:\Users\u)", "/home/v"}}),
       windowsSampleStream()},
  };
  for (const auto& [rw, text] : streams) {
    const std::string expected = byLines(rw, text);
    // This guards against a vacuous pass where no pair ever matched.
    ASSERT_NE(expected, text);
    const struct {
      std::size_t step, buffer;
    } cases[] = {
        {1 << 20, core::kStreamBuffer}, {4096, core::kStreamBuffer}, {7, 64}, {1000, 100}, {1 << 20, 33}};
    for (const auto& c : cases) {
      TrickleReader in(text, c.step);
      core::StringWriter out;
      ASSERT_TRUE(rw.copy(out, in, c.buffer)) << c.step << " " << c.buffer;
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
      // strings.
      EXPECT_TRUE(out.data() == expected) << "step " << c.step << ", buffer " << c.buffer;
    }
  }
}

// At the stream's end a last line without a line feed is still rewritten. A bare "/home/u" at the
// end, or before "\n", stays, just as at a line end.
TEST(LineRewriterTest, StreamEnds) {
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u", "/home/v"}});
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"/home/u/a\n/home/u/b", "/home/v/a\n/home/v/b"},
      {"/home/u/a\r\n\r\n", "/home/v/a\r\n\r\n"},
      {"x /home/u", "x /home/u"},
      {"/home/u\n", "/home/u\n"},
  };
  for (const auto& c : cases) {
    TrickleReader in(c.in, 3);
    core::StringWriter out;
    ASSERT_TRUE(rw.copy(out, in, 16));
    EXPECT_EQ(out.data(), c.out) << c.in;
  }
}

TEST(LineRewriterTest, StreamReadErrorIsReturned) {
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u", "/home/v"}});
  // The reader is built to fail; copy() returns that failure as a false Status whose message is
  // checked exactly.
  TrickleReader in("/home/u/a\n", 4, true);
  core::StringWriter out;
  const core::Status s = rw.copy(out, in);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "read: broken");
}

// Decodes every frame; counts them.
std::string decodeFrames(const std::string& zst, int* frames) {
  std::string text;
  *frames = 0;
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  std::string buf(1 << 16, '\0');
  // The count goes up only after a frame is decoded; the error break skips it, so zero bytes give
  // zero frames.
  for (std::size_t at = 0; at < zst.size(); ++*frames) {
    // Finding each frame's length decodes the frames one at a time, so frames are counted without
    // trusting the decoder to stop at their ends.
    const std::size_t len = ZSTD_findFrameCompressedSize(zst.data() + at, zst.size() - at);
    if (ZSTD_isError(len)) break;
    ZSTD_inBuffer in{zst.data() + at, len, 0};
    // left starts at 1 only to enter the loop. decompressStream returns 0 once the frame is
    // complete, or an error code that ends the loop.
    for (std::size_t left = 1; left != 0 && !ZSTD_isError(left);) {
      ZSTD_outBuffer out{buf.data(), buf.size(), 0};
      left = ZSTD_decompressStream(ctx, &out, &in);
      text.append(buf.data(), out.pos);
    }
    at += len;
  }
  ZSTD_freeDCtx(ctx);
  return text;
}

// One frame compressed with the given window, the content size left out of its header.
std::string frameWithWindow(const std::string& data, int windowLog) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, windowLog);
  // ZSTD_compressBound covers the worst case of one-shot compression; the 64 extra bytes leave
  // room for the streaming frame's header and end.
  std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{data.data(), data.size(), 0};
  // Fed before the end is announced, so the encoder cannot shrink the window to the data.
  ZSTD_compressStream2(ctx, &o, &i, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  // Ending with empty input flushes and closes the frame, leaving one frame without a content
  // size.
  ZSTD_compressStream2(ctx, &o, &none, ZSTD_e_end);
  ZSTD_freeCCtx(ctx);
  out.resize(o.pos);
  return out;
}

// copyZst writes as many frames as it reads, and the decoded text is the rewritten text. A path
// cut across frames ("b /home/u/" then "c\n") is still matched as one. An empty input still yields
// one frame. A window of exactly core::kZstdWindowLog is accepted.
TEST(LineRewriterTest, ZstdStreamsKeepTheirFrames) {
  using fixtures::zstdFrame;
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u", "/home/v"}});
  const std::string big = sampleStream();
  const struct {
    const char* name;
    std::string in;
    std::string text;
    int frames;
  } cases[] = {
      {"one frame", zstdFrame("/home/u/a\n"), "/home/v/a\n", 1},
      {"several frames", zstdFrame("/home/u/a\n") + zstdFrame("b /home/u/") + zstdFrame("c\n/home/u/d"),
       "/home/v/a\nb /home/v/c\n/home/v/d", 3},
      {"frame with a long line", zstdFrame(big) + zstdFrame("/home/u/e\n"), byLines(rw, big + "/home/u/e\n"),
       2},
      {"empty stream", "", "", 1},
      {"window at the limit", frameWithWindow("/home/u/w\n", core::kZstdWindowLog), "/home/v/w\n", 1},
  };
  for (const auto& c : cases) {
    TrickleReader in(c.in, 1000);
    core::StringWriter out;
    ASSERT_TRUE(rw.copyZst(out, in)) << c.name;
    int frames = 0;
    EXPECT_TRUE(decodeFrames(out.data(), &frames) == c.text) << c.name;
    EXPECT_EQ(frames, c.frames) << c.name;
  }
}

// Each damaged input makes copyZst return false: a frame cut short, a good frame followed by a cut
// one, plain text, and a window one step over the limit.
TEST(LineRewriterTest, DamagedZstdStreamsFail) {
  using fixtures::zstdFrame;
  const auto rw = rewriterOf(PathStyle::posix(), {{"/home/u", "/home/v"}});
  const std::string frame = zstdFrame(sampleStream());
  const struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"cut in its middle", frame.substr(0, frame.size() / 2)},
      {"second frame cut", zstdFrame("a\n") + frame.substr(0, 100)},
      {"not zstd", "{\"cwd\":\"/home/u\"}\n"},
      {"window over the limit", frameWithWindow("/home/u/w\n", core::kZstdWindowLog + 1)},
  };
  for (const auto& c : cases) {
    TrickleReader in(c.in, 4096);
    core::StringWriter out;
    EXPECT_FALSE(rw.copyZst(out, in)) << c.name;
  }
}

}  // namespace
