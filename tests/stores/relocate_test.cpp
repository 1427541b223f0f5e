// Relocation: where the old computer's folders, files and outputs land under an import target,
// the map file that keeps those decisions across imports, and the default target.
#include "core/stores/relocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/broad.h"
#include "core/base/files.h"
#include "support.h"

namespace {

using core::PathStyle;
using core::relocator;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kOldHome = "/home/mika";

// A POSIX import: the pack made under /home/mika, this computer's home and target in a
// throwaway folder.
struct Import {
  TempDir t;
  std::string home = t / "home/new";
  std::string target = t / "target";
  core::FakeHost host = testing_support::fakeHost(home);

  Import() { std::filesystem::create_directories(home); }

  relocator open(std::vector<std::string> homes = {kOldHome}) const {
    return relocator::newRelocator(
        host, target, core::newPathMover(PathStyle::posix(), PathStyle::posix(), home, homes), kOldHome);
  }
  std::string in(std::string_view rel) const { return target + "/" + std::string(rel); }
  std::string mapFile() const { return testing_support::readFile(in(".ferrylog-map.json")); }
};

std::vector<std::string> listed(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RelocatorTest, FoldersGetFoldersOfTheirOwn) {
  Import imp;
  writeFile(imp.in("busy/keep.txt"), "x");                           // not named in the map: taken
  std::filesystem::create_directories(imp.in("empty"));              // empty: free
  writeFile(imp.in("afile"), "x");                                   // a file: taken
  ASSERT_EQ(symlink(imp.home.c_str(), imp.in("alink").c_str()), 0);  // a link elsewhere: taken
  relocator r = imp.open();
  const struct {
    std::string old, now;
  } cases[] = {
      {"/srv/a/proj", imp.in("proj")},
      {"/home/mika/b/proj", imp.in("proj (2)")},
      {"/srv/a/proj", imp.in("proj")},
      {"/srv/x/busy", imp.in("busy (2)")},
      {"/srv/x/empty", imp.in("empty")},
      {"/srv/x/afile", imp.in("afile (2)")},
      {"/srv/x/alink", imp.in("alink (2)")},
      {"/srv/x/alink/", imp.in("alink (2)")},
      // Inside a placed folder: follows it; old paths of a Linux pack compare exactly.
      {"/srv/a/proj/src/lib", imp.in("proj/src/lib")},
      {"/srv/a/Proj/src", imp.in("src")},
      {"/home/mika/Documents/Codex/2025-01-01/chat", imp.in("Codex 对话/2025-01-01/chat")},
      {"/home/mika/Documents/Codex", imp.in("Codex 对话")},
      {imp.home + "/Documents/Codex/b", imp.in("Codex 对话/b")},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(r.place(c.old), c.now) << c.old;
  EXPECT_TRUE(core::dirExists(imp.in("proj (2)")));
  EXPECT_TRUE(core::dirExists(imp.in("Codex 对话/2025-01-01/chat")));
  EXPECT_EQ(listed(imp.home), std::vector<std::string>{});  // nothing went through the link
  const std::vector<std::string> created = {imp.in("proj"),
                                            imp.in("proj (2)"),
                                            imp.in("busy (2)"),
                                            imp.in("afile (2)"),
                                            imp.in("alink (2)"),
                                            imp.in("src"),
                                            imp.in("Codex 对话/2025-01-01/chat"),
                                            imp.in("Codex 对话/b")};
  EXPECT_EQ(r.created(), created);
  EXPECT_EQ(r.assign("/"), imp.in("项目"));
  EXPECT_EQ(r.assign("."), imp.in("项目 (2)"));
}

TEST(RelocatorTest, BroadFoldersMoveHomeAndAreNeverCopied) {
  Import imp;
  relocator r = imp.open();
  const struct {
    std::string old, now;
  } cases[] = {
      {"/", "/"},
      {"/srv", "/srv"},
      {"/home", "/home"},
      {kOldHome, imp.home},
      {"/home/mika/", imp.home},
      {"/home/mika/Desktop", imp.home + "/Desktop"},
      {"/home/mika/.config", imp.home + "/.config"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.place(c.old), c.now) << c.old;
  EXPECT_TRUE(r.created().empty());
  EXPECT_FALSE(core::fileExists(imp.target));
}

TEST(RelocatorTest, MountPointsHereSayNothingAboutThePacksFolders) {
  Import imp;
  // A folder that is a mount point on this computer is an ordinary folder of the pack.
  std::string mounted;
  for (const char* p :
       {"/dev/shm", "/dev/pts", "/dev/mqueue", "/sys/kernel/security", "/proc/sys/fs/binfmt_misc"}) {
    if (core::broadFolderIn(imp.host, p, imp.home)) {
      mounted = p;
      break;
    }
  }
  ASSERT_FALSE(mounted.empty()) << "no mount point below a top-level folder on this machine";
  relocator r = imp.open();
  EXPECT_EQ(r.place(mounted), imp.in(std::filesystem::path(mounted).filename().string()));
}

TEST(RelocatorTest, WindowsPackComparesOldFoldersIgnoringCase) {
  // Windows paths are plain names on this machine: the target is made in a throwaway folder.
  TempDir t;
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  core::FakeHost host = testing_support::fakeHost(R"(E:\Users\ann)");
  host.pathStyle = PathStyle::windows();
  relocator r = relocator::newRelocator(
      host, R"(D:\t)",
      core::newPathMover(PathStyle::windows(), PathStyle::windows(), R"(E:\Users\ann)", {R"(C:\Users\bob)"}),
      R"(C:\Users\bob)");
  const struct {
    const char* old;
    const char* now;
  } cases[] = {
      {R"(C:\p\app)", R"(D:\t\app)"},
      {R"(\\?\c:\P\App\Src)", R"(D:\t\app\Src)"},
      {R"(D:\b\APP)", R"(D:\t\APP (2))"},
      {R"(C:\)", R"(C:\)"},
      {R"(c:\users\BOB)", R"(E:\Users\ann)"},
      {R"(C:\Users\bob\Downloads)", R"(E:\Users\ann\Downloads)"},
      {R"(C:\Users\bob\Documents\Codex\2025\chat)", R"(D:\t\Codex 对话\2025\chat)"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.place(c.old), c.now) << c.old;
  EXPECT_EQ(r.outputTarget("external/E/tmp/x.txt"), R"(D:\t\其他产出文件\E\tmp\x.txt)");
  EXPECT_EQ(r.outputTarget("external/~/notes/a.md"), R"(D:\t\其他产出文件\用户目录\notes\a.md)");
  std::string out;
  EXPECT_EQ(r.rewriter().line(R"({"cwd":"C:\\p\\app\\src","home":"C:\\Users\\bob\\x"})", out),
            R"({"cwd":"D:\\t\\app\\src","home":"E:\\Users\\ann\\x"})");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// A pack of a Windows computer or a Mac imported here: its folders land as a Linux pack's do,
// the rest of a path below a placed folder with this computer's separators, and the spellings of
// one Mac folder (letter case, composed or decomposed, through /private) are one folder.
TEST(RelocatorTest, WindowsAndMacPacksPlaceAsOnThisComputer) {
  Import imp;
  const struct {
    PathStyle style;
    std::string oldHome;
    // old -> new: below the new home ("~"), absolute, or else relative to the target
    std::vector<std::pair<std::string, std::string>> cases;
  } packs[] = {
      {PathStyle::windows(),
       R"(C:\Users\joshl)",
       {{R"(C:\Users\joshl\proj)", "proj"},
        {R"(\\?\c:\users\JOSHL\Proj\src\a b)", "proj/src/a b"},
        {R"(D:\OneDrive\16 - Obsidian\01_Claude_Home)", "01_Claude_Home"},
        {R"(C:\Users\joshl\Documents\Codex\2025\chat)", "Codex 对话/2025/chat"},
        {R"(c:\users\joshl\Desktop)", "~/Desktop"},
        {R"(C:\Users\joshl)", "~"}}},
      {PathStyle::posix(true),
       "/Users/ann",
       {{"/Users/ann/Proj", "Proj"},
        {"/users/ANN/proj/x", "Proj/x"},
        {"/Users/ann/Caf\u00e9", "Caf\u00e9"},
        {"/Users/ann/Cafe\u0301/y", "Caf\u00e9/y"},
        {"/private/tmp/w", "w"},
        {"/tmp/W/z", "w/z"},
        {"/private/tmp", "/tmp"},
        {"/Users/ann/Documents", "~/Documents"}}},
  };
  for (const auto& pack : packs) {
    TempDir target;
    relocator r = relocator::newRelocator(
        imp.host, target.path(), core::newPathMover(pack.style, PathStyle::posix(), imp.home, {pack.oldHome}),
        pack.oldHome);
    for (const auto& [old, now] : pack.cases) {
      const std::string want = now[0] == '~' ? imp.home + now.substr(1) : now[0] == '/' ? now : target / now;
      EXPECT_EQ(r.place(old), want) << old;
    }
  }
}

TEST(RelocatorTest, SecondImportLandsInTheSamePlaces) {
  Import imp;
  const std::vector<std::string> olds = {"/srv/a/proj", "/home/mika/b/proj", "/home/mika/R&D"};
  std::vector<std::string> first;
  {
    relocator r = imp.open();
    for (const std::string& o : olds) first.push_back(r.place(o));
    ASSERT_TRUE(r.save());
  }
  const std::string map = imp.mapFile();
  EXPECT_EQ(map, "{\n  \"/home/mika/R\\u0026D\": \"" + imp.in("R\\u0026D") +
                     "\",\n  \"/home/mika/b/proj\": \"" + imp.in("proj (2)") + "\",\n  \"/srv/a/proj\": \"" +
                     imp.in("proj") + "\"\n}");
  writeFile(imp.in("proj/a.txt"), "now the folder holds files");
  relocator again = imp.open();
  for (std::size_t i = 0; i < olds.size(); ++i) EXPECT_EQ(again.place(olds[i]), first[i]) << olds[i];
  EXPECT_TRUE(again.created().empty());
  ASSERT_TRUE(again.save());
  EXPECT_EQ(imp.mapFile(), map);
  EXPECT_FALSE(core::fileExists(imp.in(".ferrylog-map.json.tidewell-tmp")));
}

TEST(RelocatorTest, MapFileIsFollowedOnlyInsideTheTarget) {
  const struct {
    const char* name;
    std::string content;
    std::string oldProjGoesTo;  // below the target
  } cases[] = {
      {"not json", "{\"/srv/a/proj\": ", "proj"},
      {"not an object", "[\"/srv/a/proj\"]", "proj"},
      {"kept member", "{\"/srv/a/proj\": \"@/kept\"}", "kept"},
      {"outside the target", "{\"/srv/a/proj\": \"/etc\"}", "proj"},
      {"climbs out", "{\"/srv/a/proj\": \"@/../elsewhere\"}", "proj"},
      {"the target itself", "{\"/srv/a/proj\": \"@\"}", "proj"},
      {"through a link", "{\"/srv/a/proj\": \"@/alink/deep\"}", "proj"},
      {"not a text", "{\"/srv/a/proj\": 3, \"/srv/b\": \"@/b\"}", "proj"},
  };
  for (const auto& c : cases) {
    Import imp;
    std::string content = c.content;
    for (std::size_t at; (at = content.find('@')) != std::string::npos;) content.replace(at, 1, imp.target);
    writeFile(imp.in(".ferrylog-map.json"), content);
    ASSERT_EQ(symlink(imp.home.c_str(), imp.in("alink").c_str()), 0);
    relocator r = imp.open();
    EXPECT_EQ(r.place("/srv/a/proj"), imp.in(c.oldProjGoesTo)) << c.name;
    EXPECT_EQ(listed(imp.home), std::vector<std::string>{}) << c.name;
  }
}

TEST(RelocatorTest, WorkspaceEntriesStayInsideTheTarget) {
  Import imp;
  relocator r = imp.open();
  ASSERT_EQ(r.place("/home/mika/code/app"), imp.in("app"));
  const struct {
    const char* path;
    bool folder;
    std::optional<std::string> now;
  } cases[] = {
      {"/home/mika/code/app/src/a.py", false, imp.in("app/src/a.py")},
      {"/home/mika/code/app/logs", true, imp.in("app/logs")},
      // Files outside every workspace: below a folder for their own folder, never a folder
      // named after the file, never beside the real Desktop or anywhere out of the target.
      {"/home/mika/Desktop", false, imp.in("mika/Desktop")},
      {"/home/mika/Desktop/run.sh", false, imp.in("mika/Desktop/run.sh")},
      {"/srv/other/a.txt", false, imp.in("other/a.txt")},
      {"/newtop", true, imp.in("newtop")},
      {"/", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(r.placeEntry(c.path, c.folder), c.now) << c.path;
  EXPECT_EQ(listed(imp.home), std::vector<std::string>{});
  EXPECT_FALSE(core::fileExists(imp.in("a.txt")));
}

TEST(RelocatorTest, RewriterPutsFoldersBeforeHomes) {
  Import imp;
  relocator r = imp.open({kOldHome, "/Users/mika"});
  r.place("/home/mika/code");
  r.place("/home/mika/code/app");  // inside code: follows it, no pair of its own
  r.place("/home/mika/code-old/x");
  r.remember("/srv/unused", imp.in("unused"));  // not placed in this import: no pair
  const core::lineRewriter rw = r.rewriter();
  std::string out;
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"cwd":"/home/mika/code/app"})", R"({"cwd":")" + imp.in("code") + R"(/app"})"},
      {R"(cat /home/mika/code-old/x/y")", "cat " + imp.in("x") + "/y\""},
      {R"("/home/mika/notes.md" "/Users/mika/a")", "\"" + imp.home + "/notes.md\" \"" + imp.home + "/a\""},
      {R"("/srv/unused/a")", R"("/srv/unused/a")"},
  };
  for (const auto& c : cases) EXPECT_EQ(rw.line(c.in, out), c.out) << c.in;
}

TEST(RelocatorTest, Outputs) {
  Import imp;
  relocator r = imp.open();
  const struct {
    const char* key;
    std::optional<std::string> now;
  } cases[] = {
      {"external/~/notes/a.md", imp.in("其他产出文件/用户目录/notes/a.md")},
      {"external/_/srv/x.txt", imp.in("其他产出文件/_/srv/x.txt")},
      {"external/~/../../x", std::nullopt},
      {"external/~", std::nullopt},
      {"external/~/", std::nullopt},
      {"workspace/~/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(r.outputTarget(c.key), c.now) << c.key;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.outputPairs({"claude/projects/p/s.jsonl", "external/~/notes/a.md", "external/_/srv/x.txt"}),
            (Pairs{{"/home/mika/notes/a.md", imp.in("其他产出文件/用户目录/notes/a.md")},
                   {"/srv/x.txt", imp.in("其他产出文件/_/srv/x.txt")}}));
}

// A name that cannot be looked up ends the search for a free name with an error, kept, instead
// of trying "name (2)", "name (3)", ... for ever; so do a canceled token and a search that has
// tried every number. After it nothing more is decided or created. Tests run as root here, and
// root searches any folder: a path through a file, a link loop and a name too long give the
// lookup errors that root gets too.
TEST(RelocatorTest, ASearchThatCannotGoOnStopsWithAnError) {
  enum class setup {
    targetIsFolder,
    targetIsFile,
    targetIsLinkLoop,
    noSearchPermission,
    allNamesTaken,
    canceled
  };
  const std::string longName(300, 'a');
  const struct {
    const char* name;
    setup how;
    std::string old;
    std::string error;  // @ stands for the target
  } cases[] = {
      {"target is a file", setup::targetIsFile, "/srv/proj",
       "无法查看名字是否可用：lstat @/proj: Not a directory"},
      {"target is a link to itself", setup::targetIsLinkLoop, "/srv/proj",
       "无法查看名字是否可用：lstat @/proj: Too many levels of symbolic links"},
      {"name too long here", setup::targetIsFolder, "/srv/" + longName,
       "无法查看名字是否可用：lstat @/" + longName + ": File name too long"},
      {"target cannot be searched", setup::noSearchPermission, "/srv/proj",
       "无法查看名字是否可用：lstat @/proj: Permission denied"},
      {"every number taken", setup::allNamesTaken, "/srv/proj", "找不到可用的名字：@/proj"},
      {"canceled", setup::canceled, "/srv/proj", "已取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.how == setup::noSearchPermission && geteuid() == 0) continue;  // root searches anyway
    Import imp;
    if (c.how == setup::targetIsFolder) std::filesystem::create_directories(imp.target);
    if (c.how == setup::targetIsFile) writeFile(imp.target, "x");
    if (c.how == setup::targetIsLinkLoop) {
      ASSERT_EQ(symlink(imp.target.c_str(), imp.target.c_str()), 0);
    }
    if (c.how == setup::noSearchPermission) {
      std::filesystem::create_directories(imp.target);
      ASSERT_EQ(chmod(imp.target.c_str(), 0600), 0);
    }
    relocator r = imp.open();
    r.remember("/srv/kept", imp.in("kept"));  // decided before: not placed either once failed
    if (c.how == setup::allNamesTaken) {
      r.remember("/old/0", imp.in("proj"));
      for (int n = 2; n <= 10000; ++n)
        r.remember("/old/" + std::to_string(n), imp.in("proj (" + std::to_string(n) + ")"));
    }
    core::CancelToken cancel;
    if (c.how == setup::canceled) cancel.cancel();
    r.cancelWith(&cancel);
    EXPECT_EQ(r.assign(c.old), "");
    if (c.how == setup::noSearchPermission) chmod(imp.target.c_str(), 0700);
    std::string want = c.error;
    if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, imp.target);
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->message(), want);
    EXPECT_EQ(r.place("/srv/other/app"), "");
    EXPECT_EQ(r.place("/srv/kept/src"), "");
    EXPECT_EQ(r.placeEntry("/srv/kept/a.txt", false), std::nullopt);
    EXPECT_TRUE(r.created().empty());
  }
}

TEST(SuggestTargetTest, FirstFreeOrEarlierTarget) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  EXPECT_EQ(core::SuggestTarget(host, "claude"), t / "Claude 对话迁移");
  EXPECT_EQ(core::SuggestTarget(host, "codex"), t / "ChatGPT 对话迁移");
  std::filesystem::create_directories(t / "Claude 对话迁移");
  EXPECT_EQ(core::SuggestTarget(host, "claude"), t / "Claude 对话迁移");
  writeFile(t / "Claude 对话迁移/a.txt", "x");
  writeFile(t / "Claude 对话迁移 (2)", "a file");
  EXPECT_EQ(core::SuggestTarget(host, "claude"), t / "Claude 对话迁移 (3)");
  writeFile(t / "Claude 对话迁移/.ferrylog-map.json", "{}");
  EXPECT_EQ(core::SuggestTarget(host, "claude"), t / "Claude 对话迁移");
  EXPECT_EQ(core::SuggestTarget(testing_support::fakeHost(""), "codex"), "ChatGPT 对话迁移");
}

// A home where no name can be looked up gets the first name, at once.
TEST(SuggestTargetTest, ALookupErrorEndsTheSearch) {
  const struct {
    const char* name;
    bool homeIsFile;
  } cases[] = {{"home is a file", true}, {"home is a link to itself", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string home = t / "home";
    if (c.homeIsFile) {
      writeFile(home, "x");
    } else {
      ASSERT_EQ(symlink(home.c_str(), home.c_str()), 0);
    }
    EXPECT_EQ(core::SuggestTarget(testing_support::fakeHost(home), "claude"), home + "/Claude 对话迁移");
  }
}

}  // namespace

namespace {

// A dry run decides the same names and creates nothing.
TEST(RelocatorTest, DecidingOnlyCreatesNothing) {
  Import imp;
  relocator r = imp.open();
  r.createFolders(false);
  EXPECT_EQ(r.place("/srv/app"), imp.in("app"));
  EXPECT_EQ(r.place("/srv/other/app"), imp.in("app (2)"));
  EXPECT_EQ(r.place(std::string(kOldHome) + "/Documents/Codex"), imp.in("Codex 对话"));
  EXPECT_FALSE(core::fileExists(imp.target));
  EXPECT_TRUE(r.created().empty());
}

}  // namespace
