/*
 * These tests check the workspace helpers. workspaceKey turns an absolute path into a pack name
 * under "workspace/": "~" marks a path below home, "_" marks another POSIX path, and a drive
 * letter marks a Windows path; workspaceOrigin turns such a name back into a path.
 * collectWorkspaces is checked for how it merges and skips folders, addTree for what a folder walk
 * packs, leaves out and counts, and the conversation helpers for the per-conversation folders
 * inside the two local stores. Fake hosts with a chosen path style run the Windows and POSIX rules
 * on one machine, while the tree tests use real files under a TempDir.
 */
#include "core/stores/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace {

using core::FakeHost;
using core::FileMap;
using core::PathStyle;
using testing_support::TempDir;
using testing_support::writeFile;

// Starts from the POSIX fake host and changes only its path style, so home, clock and variables
// stay as fakeHost sets them.
FakeHost styledHost(PathStyle style, const std::string& home) {
  FakeHost h = testing_support::fakeHost(home);
  h.pathStyle = style;
  return h;
}

// One expected mapping; want is nullopt where workspaceKey must refuse the path.
struct KeyCase {
  const char* path;
  std::optional<std::string> want;
};

void expectKeys(const FakeHost& host, const std::vector<KeyCase>& cases) {
  // The path goes into each failure message so that a failing row can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(core::workspaceKey(host, c.path), c.want) << c.path;
}

TEST(WorkspaceKeyTest, WindowsNames) {
  expectKeys(styledHost(PathStyle::windows(), R"(C:\Users\ana)"),
             {
                 {R"(c:\users\ANA\proj\x.py)", "workspace/~/proj/x.py"},
                 {R"(\\?\C:\Users\ana\proj\)", "workspace/~/proj"},
                 {R"(d:\work\app\main.go)", "workspace/D/work/app/main.go"},
                 {R"(D:/work//app/./web/..)", "workspace/D/work/app"},
                 {R"(\\?\E:\long\path)", "workspace/E/long/path"},
                 {R"(D:\)", "workspace/D/"},
                 // The home folder itself and a sibling that merely shares its spelling.
                 {R"(C:\Users\ana)", "workspace/C/Users/ana"},
                 {R"(C:\Users\anabel\x)", "workspace/C/Users/anabel/x"},
                 {R"(C:\src\app\logs)", "workspace/C/src/app/logs"},
                 // Network shares, drive-relative and relative paths have no name.
                 {R"(\\server\share\proj)", std::nullopt},
                 {R"(\\?\UNC\server\share\proj)", std::nullopt},
                 {R"(C:relative)", std::nullopt},
                 {R"(src\app)", std::nullopt},
             });
}

// Only paths strictly below home take "~"; home itself becomes "_/home/me", and "/home/meta" is no
// child of "/home/me". Non-ASCII names pass through unchanged, while relative paths, invalid UTF-8
// bytes and backslashes give nullopt.
TEST(WorkspaceKeyTest, PosixNames) {
  expectKeys(styledHost(PathStyle::posix(), "/home/me"),
             {
                 {"/home/me/proj", "workspace/~/proj"},
                 {"/home/me/proj/src/main.c", "workspace/~/proj/src/main.c"},
                 {"/srv/app", "workspace/_/srv/app"},
                 {"/srv//app/./web/../", "workspace/_/srv/app"},
                 {"/", "workspace/_/"},
                 {"/home/me", "workspace/_/home/me"},
                 {"/home/meta/x", "workspace/_/home/meta/x"},
                 // Linux folders differing in case are different folders.
                 {"/home/ME/proj", "workspace/_/home/ME/proj"},
                 {"/srv/渡帆 项目/🚀 app", "workspace/_/srv/渡帆 项目/🚀 app"},
                 {"proj/x", std::nullopt},
                 // Names a pack cannot carry.
                 {"/srv/bad\xff.txt", std::nullopt},
                 {"/srv/a\\b.txt", std::nullopt},
             });
  // macOS folds case, so its home matches whatever the spelling.
  expectKeys(styledHost(PathStyle::posix(true), "/Users/me"), {{"/users/ME/proj/x", "workspace/~/proj/x"}});
  // No home known: everything is named from the root.
  expectKeys(styledHost(PathStyle::posix(), ""), {{"/home/me/proj", "workspace/_/home/me/proj"}});
}

// home is passed to workspaceOrigin directly instead of coming from the host, so a "~" name can be
// rebuilt under another user's home.
struct OriginCase {
  const char* name;
  const char* home;
  std::optional<std::string> want;
};

// The "workspace/" prefix is optional, a trailing slash is dropped and "workspace/D" alone gives
// the drive root. A "~" name with an empty home, a two-letter drive, or a name from the other
// style gives nullopt.
TEST(WorkspaceOriginTest, BothStyles) {
  const FakeHost win = styledHost(PathStyle::windows(), R"(C:\Users\ana)");
  const OriginCase windowsCases[] = {
      {"workspace/~/proj/x.py", R"(D:\Users\ana)", R"(D:\Users\ana\proj\x.py)"},
      {"~/proj/logs/", R"(C:\Users\bo)", R"(C:\Users\bo\proj\logs)"},
      {"workspace/D/work/app/main.go", "", R"(D:\work\app\main.go)"},
      {"workspace/D/work/app/", "", R"(D:\work\app)"},
      {"workspace/D/", "", R"(D:\)"},
      {"workspace/D", "", R"(D:\)"},
      {"workspace/~/x", "", std::nullopt},
      {"workspace/DE/x", "", std::nullopt},
      {"workspace/_/srv/app", "", std::nullopt},
  };
  for (const auto& c : windowsCases)
    EXPECT_EQ(core::workspaceOrigin(win.style(), c.name, c.home), c.want) << c.name;

  const FakeHost posix = styledHost(PathStyle::posix(), "/home/me");
  const OriginCase posixCases[] = {
      {"workspace/~/proj/x.py", "/home/other", "/home/other/proj/x.py"},
      {"workspace/_/srv/app", "/home/me", "/srv/app"},
      {"_/srv/app/logs/", "/home/me", "/srv/app/logs"},
      {"workspace/_/", "/home/me", "/"},
      {"workspace/~/proj", "", std::nullopt},
      {"workspace/D/work/app", "/home/me", std::nullopt},
  };
  for (const auto& c : posixCases)
    EXPECT_EQ(core::workspaceOrigin(posix.style(), c.name, c.home), c.want) << c.name;
}

// For every path workspaceKey accepts, workspaceOrigin with the same style and home must return
// the exact input. That is why these inputs are already in canonical spelling: an upper-case drive
// and no trailing separator except on roots.
TEST(WorkspaceOriginTest, ReversesWorkspaceKey) {
  struct Style {
    FakeHost host;
    std::vector<std::string> paths;
  };
  const Style styles[] = {
      {styledHost(PathStyle::windows(), R"(C:\Users\ana)"),
       {R"(C:\Users\ana\proj\x.py)", R"(C:\Users\ana\a b\c)", R"(D:\work\app)", R"(D:\)",
        R"(C:\Users\anabel)"}},
      {styledHost(PathStyle::posix(), "/home/me"),
       {"/home/me/proj/x.py", "/home/me/渡帆/é", "/srv/app", "/", "/home/me", "/home/meta/y"}},
  };
  for (const auto& s : styles) {
    for (const std::string& p : s.paths) {
      const auto key = core::workspaceKey(s.host, p);
      // ASSERT ends this iteration before *key would be read from an empty optional.
      ASSERT_TRUE(key) << p;
      EXPECT_EQ(core::workspaceOrigin(s.host.style(), *key, s.host.homeDir), p) << *key;
    }
  }
}

// The test does not rely on FileMap's iteration order; sorting gives a stable list to compare.
std::vector<std::string> sortedKeys(const FileMap& files) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : files) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void makeDir(const std::string& path) {
  std::filesystem::create_directories(path);
}

// The input mixes spellings of one folder (a trailing slash, a double slash), a child the parent
// absorbs, neighbours that differ only in case or by a prefix, folders inside the store roots,
// missing folders, and empty and relative entries.
TEST(CollectWorkspacesTest, DedupesNestsAndSkipsOnDisk) {
  TempDir t;
  const std::string home = t / "home";
  const FakeHost host = testing_support::fakeHost(home);
  const core::Paths roots{home + "/.claude", home + "/.codex"};
  for (const char* d : {"home/code/app/web", "home/code/application", "home/code/App",
                        "home/.claude/projects/p", "home/.codex", "srv/api", "home/Desktop"}) {
    makeDir(t / d);
  }

  const auto got = core::collectWorkspaces(host,
                                           {
                                               home + "/code/app/web",
                                               home + "/code/app/",
                                               home + "//code/app",
                                               home + "/code/application",
                                               home + "/code/App",
                                               t / "srv/api",
                                               home,
                                               home + "/Desktop",
                                               home + "/Documents",  // broad, even though missing
                                               "/",
                                               t / "srv/missing",
                                               home + "/.claude/projects/p",
                                               home + "/.codex",
                                               "",
                                               ".",
                                           },
                                           roots);

  // Only the parent folder stays from its spellings and child. srv/missing, the folders inside the
  // store roots, "" and "." leave no trace, and broad folders are reported as skipped even when
  // they are missing.
  std::vector<std::string> want = {home + "/code/app", home + "/code/App", home + "/code/application",
                                   t / "srv/api"};
  std::vector<std::string> kept = got.workspaces;
  // Only ascending length is checked for the order of the kept workspaces, so their contents are
  // compared after sorting.
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                             [](const std::string& a, const std::string& b) { return a.size() < b.size(); }));
  std::sort(kept.begin(), kept.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept, want);
  // skipped is compared in exact order: the root, then home, then the folders below home.
  EXPECT_EQ(got.skipped, (std::vector<std::string>{"/", home, home + "/Desktop", home + "/Documents"}));
}

TEST(CollectWorkspacesTest, WindowsBroadFoldersCountOnceWhateverTheirCase) {
  // Nothing of these exists on this machine: only the broad ones remain, as skipped folders.
  const auto got =
      core::collectWorkspaces(styledHost(PathStyle::windows(), R"(C:\Users\ana)"),
                              {R"(C:\Users\ana)", R"(c:\users\ANA\)", R"(\\?\C:\Users\ana\Desktop)", R"(C:\)",
                               R"(C:\Users\ana\Documents)", R"(C:\src\app)"},
                              core::Paths{R"(C:\Users\ana\.claude)", R"(C:\Users\ana\.codex)"});
  EXPECT_TRUE(got.workspaces.empty());
  // Each broad folder is counted once, in the host's canonical spelling, whatever case, prefix or
  // trailing backslash it came with.
  EXPECT_EQ(got.skipped, (std::vector<std::string>{R"(C:\)", R"(C:\Users\ana)", R"(C:\Users\ana\Desktop)",
                                                   R"(C:\Users\ana\Documents)"}));
}

// Keys are the prefix plus the "/"-separated relative path. A file keeps its absolute path, size
// and mtime, and an empty folder gets a key ending in "/" with size 0 and its own mtime. The
// temporary-suffix file, names with invalid UTF-8 or a backslash, and everything below such names
// are left out without being counted.
TEST(AddTreeTest, PacksFilesAndEmptyFoldersOnly) {
  TempDir t;
  // The root's own name does not matter, even when it is a skip-folder name.
  const std::string root = t / "node_modules";
  // The low digits are nonzero, so the mtime check below shows that the time is kept to the
  // nanosecond.
  const std::int64_t when = 1700000000123456789;
  writeFile(root + "/a.txt", "hello");
  writeFile(root + "/café.txt", "é");
  writeFile(root + "/sub/b.txt", "bb");
  writeFile(root + "/sub/node_modules/pkg/x.js", "x");
  writeFile(root + "/.venv/lib/y.py", "y");
  writeFile(root + "/deep/er/.cache/z", "z");
  writeFile(root + "/deps/__pycache__/m.pyc", "m");
  writeFile(root + "/report.txt.tidewell-tmp", "half");
  writeFile(root + "/bad\xff.txt", "not nameable");
  writeFile(root + "/back\\slash.txt", "not nameable");
  writeFile(root + "/odd\xfe/inner.txt", "below a name a pack cannot carry");
  writeFile(t / "outside/secret.txt", "s");
  makeDir(root + "/empty");
  makeDir(root + "/sub/also-empty");
  testing_support::setMtime(root + "/a.txt", when);
  testing_support::setMtime(root + "/empty", when + 1);
  // A link to a file, a link to a folder outside the root, and a named pipe: none of them gets a
  // key, so secret.txt outside the root never shows up.
  ASSERT_EQ(symlink((root + "/a.txt").c_str(), (root + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink((t / "outside").c_str(), (root + "/linkdir").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

  FileMap files;
  // The walk overwrites ws/a.txt, whose abs then becomes the real file, and leaves "other",
  // outside the prefix, as it was.
  files["ws/a.txt"] = core::localFile{"/elsewhere", 99, 1};  // a later entry replaces an earlier one
  files["other"] = core::localFile{"/kept", 1, 1};
  // Only skip-folders below the root add to this counter.
  std::int64_t skipped = 0;
  core::addTree(root, files, "ws/", nullptr, core::WalkRoot::asIs, &skipped);

  // sub/node_modules, .venv, deep/er/.cache and deps/__pycache__ are left out and counted.
  EXPECT_EQ(skipped, 4);
  // deep/er and deps hold only skip folders: they are not empty on disk and get no entry.
  EXPECT_EQ(sortedKeys(files), (std::vector<std::string>{"other", "ws/a.txt", "ws/café.txt", "ws/empty/",
                                                         "ws/sub/also-empty/", "ws/sub/b.txt"}));
  EXPECT_EQ(files["ws/a.txt"].abs, root + "/a.txt");
  EXPECT_EQ(files["ws/a.txt"].size, 5);
  EXPECT_EQ(files["ws/a.txt"].mtime, when);
  EXPECT_EQ(files["ws/empty/"].size, 0);
  EXPECT_EQ(files["ws/empty/"].mtime, when + 1);
  EXPECT_EQ(files["ws/sub/b.txt"].size, 2);
}

// What a root gives, by its kind and whether a root that is a link is followed: only a folder
// is walked (and says so), and links below the root never are.
TEST(AddTreeTest, RootsByKind) {
  // addTree reports whether the root was walked as a folder. With asIs a link to a folder is not
  // walked, while followLink walks it. Files, missing paths and dangling links give false and add
  // nothing. real/inside points to elsewhere, so g never appears even when the walk starts through
  // the link.
  TempDir t;
  writeFile(t / "file.txt", "x");
  makeDir(t / "empty");
  makeDir(t / "real/inner");
  writeFile(t / "real/inner/f", "f");
  writeFile(t / "elsewhere/g", "g");
  ASSERT_EQ(symlink((t / "real").c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(symlink((t / "file.txt").c_str(), (t / "file-link").c_str()), 0);
  ASSERT_EQ(symlink((t / "missing").c_str(), (t / "dangling").c_str()), 0);
  ASSERT_EQ(symlink((t / "elsewhere").c_str(), (t / "real/inside").c_str()), 0);
  struct Case {
    const char* root;
    core::WalkRoot how;
    bool walked;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> none;
  const std::vector<Case> cases = {
      {"real", core::WalkRoot::asIs, true, {"p/inner/f"}},
      {"empty", core::WalkRoot::asIs, true, none},
      {"file.txt", core::WalkRoot::followLink, false, none},
      {"missing", core::WalkRoot::followLink, false, none},
      {"link", core::WalkRoot::asIs, false, none},
      {"link", core::WalkRoot::followLink, true, {"p/inner/f"}},
      {"file-link", core::WalkRoot::followLink, false, none},
      {"dangling", core::WalkRoot::followLink, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    FileMap files;
    // No skip counter is passed here, so the default is used.
    EXPECT_EQ(core::addTree(t / c.root, files, "p/", nullptr, c.how), c.walked);
    EXPECT_EQ(sortedKeys(files), c.keys);
  }
}

// Only the folders named exactly after a listed id are walked: T1x and loose files stay out. An
// empty folder under T1 still gets its trailing-slash key. Store roots that do not exist give an
// empty map instead of an error.
TEST(ConversationFilesTest, PacksOnlyTheExportedConversations) {
  TempDir t;
  const core::Paths roots{t / "claude", t / "codex"};
  const FakeHost host = testing_support::fakeHost(t.path());
  writeFile(t / "codex/generated_images/T1/a.png", "png");
  writeFile(t / "codex/generated_images/T2/b.png", "not exported");
  writeFile(t / "codex/generated_images/loose.png", "directly in the folder");
  writeFile(t / "codex/generated_images/T1x/c.png", "prefix of an id is no match");
  makeDir(t / "codex/attachments/T1/doc/empty");
  writeFile(t / "codex/codex-remote-attachments/T1/r.bin", "r");
  writeFile(t / "claude/file-history/S1/h@v1", "v1");
  writeFile(t / "claude/file-history/S2/h@v1", "v1");

  FileMap codex;
  // roots holds both stores, and the app string picks which one's per-conversation folders are
  // walked.
  core::addConversationFiles(host, codex, "codex", roots, {"T1"}, nullptr);
  EXPECT_EQ(sortedKeys(codex), (std::vector<std::string>{"codex/attachments/T1/doc/empty/",
                                                         "codex/codex-remote-attachments/T1/r.bin",
                                                         "codex/generated_images/T1/a.png"}));

  FileMap claude;
  core::addConversationFiles(host, claude, "claude", roots, {"S1"}, nullptr);
  EXPECT_EQ(sortedKeys(claude), (std::vector<std::string>{"claude/file-history/S1/h@v1"}));
  EXPECT_EQ(claude["claude/file-history/S1/h@v1"].abs, t / "claude/file-history/S1/h@v1");

  FileMap none;
  core::addConversationFiles(host, none, "claude", core::Paths{t / "nothing", t / "nothing"}, {"S1"},
                             nullptr);
  EXPECT_TRUE(none.empty());
}

// Ctrl-C or a closed window must not wait for a whole large folder: the walks stop at once.
TEST(AddTreeTest, StopsWhenCanceled) {
  TempDir t;
  const FakeHost host = testing_support::fakeHost(t.path());
  // Fifty files spread over five folders; a token that is not yet canceled lets the walk pack all
  // 50.
  for (int i = 0; i < 50; ++i)
    writeFile(t / ("ws/d" + std::to_string(i % 5) + "/f" + std::to_string(i)), "x");
  writeFile(t / "claude/file-history/S1/h@v1", "v1");
  core::CancelToken cancel;
  FileMap files;
  core::addTree(t / "ws", files, "ws/", &cancel, core::WalkRoot::asIs);
  EXPECT_EQ(files.size(), 50u);

  // Once the token is canceled, both addTree and addConversationFiles add nothing. The message
  // after EXPECT_TRUE is evaluated only on failure, so front() is never called on an empty list.
  cancel.cancel();
  FileMap after;
  core::addTree(t / "ws", after, "ws/", &cancel, core::WalkRoot::asIs);
  core::addConversationFiles(host, after, "claude", core::Paths{t / "claude", t / "codex"}, {"S1"}, &cancel);
  EXPECT_TRUE(after.empty()) << sortedKeys(after).front();
}

TEST(ConversationFilesTest, TargetsInsideTheLocalStores) {
  const FakeHost posix = styledHost(PathStyle::posix(), "/home/me");
  const core::Paths roots{"/home/me/.claude", "/home/me/.codex"};
  // For this app, three folders come back in a fixed order, each with the prefix "app/folder/" and
  // a dir below that app's root.
  const auto dirs = core::perConversationDirs(posix, "codex", roots);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].prefix, "codex/generated_images/");
  EXPECT_EQ(dirs[0].dir, "/home/me/.codex/generated_images");
  EXPECT_EQ(dirs[1].prefix, "codex/attachments/");
  EXPECT_EQ(dirs[2].prefix, "codex/codex-remote-attachments/");
  EXPECT_EQ(dirs[2].dir, "/home/me/.codex/codex-remote-attachments");

  struct Case {
    const char* app;
    const char* name;
    std::optional<std::string> want;
  };
  // A name maps back only when its app prefix matches the app asked for and it lies inside a
  // per-conversation folder; a trailing slash is dropped. Other store files, names of the other
  // app, ".." escapes and a bare folder name give nullopt.
  const Case cases[] = {
      {"codex", "codex/generated_images/T1/a.png", "/home/me/.codex/generated_images/T1/a.png"},
      {"codex", "codex/codex-remote-attachments/T1/doc/", "/home/me/.codex/codex-remote-attachments/T1/doc"},
      {"claude", "claude/file-history/S1/h@v2", "/home/me/.claude/file-history/S1/h@v2"},
      {"claude", "claude/projects/p/S1.jsonl", std::nullopt},
      {"codex", "codex/sessions/2026/01/01/r.jsonl", std::nullopt},
      {"claude", "codex/generated_images/T1/a.png", std::nullopt},
      {"codex", "claude/file-history/S1/h@v2", std::nullopt},
      // Names that would leave their folder.
      {"codex", "codex/attachments/../../../etc/passwd", std::nullopt},
      {"codex", "codex/attachments/T1/../../x", std::nullopt},
      {"codex", "codex/attachments/", std::nullopt},
      {"codex", "codex/attachments/..", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::conversationFileTarget(posix, c.app, roots, c.name), c.want) << c.app << " " << c.name;
  }

  const FakeHost win = styledHost(PathStyle::windows(), R"(C:\Users\ana)");
  const core::Paths winRoots{R"(C:\Users\ana\.claude)", R"(C:\Users\ana\.codex)"};
  // On Windows, each "/" in the name becomes a backslash below the root, and a name that climbs
  // out with backslash ".." parts is still refused.
  EXPECT_EQ(core::conversationFileTarget(win, "codex", winRoots, "codex/generated_images/T1/sub/a.png"),
            R"(C:\Users\ana\.codex\generated_images\T1\sub\a.png)");
  EXPECT_EQ(core::conversationFileTarget(win, "claude", winRoots, "claude/file-history/S1/h@v1"),
            R"(C:\Users\ana\.claude\file-history\S1\h@v1)");
  EXPECT_EQ(core::conversationFileTarget(win, "codex", winRoots, R"(codex/attachments/T1\..\..\..\x)"),
            std::nullopt);
}

}  // namespace
