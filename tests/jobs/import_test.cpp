// The import job end to end: stores built by the fixtures, exported by the export job from one
// home, imported into another store, home and target; then the same pack again.
#include "core/jobs/import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "core/base/files.h"
#include "core/base/time.h"
#include "core/claude/projects.h"
#include "core/codex/running_codex.h"
#include "core/jobs/catalogue.h"
#include "core/jobs/export.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/import_steps.h"
#include "core/jobs/undo.h"
#include "core/jobs/verify.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"
#include "core/stores/workspace.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_programs.h"
#include "fixtures/codex_store.h"
#include "fixtures/fault_file_ops.h"
#include "fixtures/hand_zip.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::kDay;
using testing_support::modeOf;
using testing_support::mtimeOf;
using testing_support::projectOf;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::toolLine;
using testing_support::tree;
using testing_support::writeFile;

TEST(ImportTest, ClaudeRoundTripThenTheSamePackAgain) {
  ClaudeMove m;
  const std::string newApp = m.target + "/app";
  const std::string project = m.store.projects() + "/" + projectOf(newApp);
  // Already here: an identical file and a different one in the folder the workspace will take
  // (an earlier import's), and an older, shorter copy of a's transcript, untouched for an hour.
  writeFile(m.target + "/.ferrylog-map.json", "{\"" + m.appDir + "\": \"" + newApp + "\"}");
  writeFile(newApp + "/same.txt", "same");
  writeFile(newApp + "/differs.txt", "mine");
  const std::string localA = m.store.transcript(projectOf(newApp), m.a, {fixtures::claudeLine(newApp, m.a)});
  testing_support::setMtime(localA, m.host.nowNanos() - 3600 * core::kNanosPerSecond);
  const std::string before = readFile(localA);

  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Sessions, 3);
  EXPECT_EQ(r->Updated, 1);
  EXPECT_EQ(r->Kept, 1);
  EXPECT_EQ(r->Listed, 3);
  EXPECT_NE(r->Note.find("claude --resume"), std::string::npos) << r->Note;
  EXPECT_FALSE(r->NoteWarns) << r->Note;
  ASSERT_FALSE(r->BackupDir.empty());

  // Workspace and output files by content and mode; the different one kept beside.
  EXPECT_EQ(readFile(newApp + "/main.py"), "print('hi')\n");
  EXPECT_EQ(modeOf(newApp + "/run.sh") & 0100, 0100u);
  EXPECT_EQ(readFile(newApp + "/differs.txt"), "mine");
  EXPECT_EQ(readFile(newApp + "/differs (导入).txt"), "from the pack");
  EXPECT_TRUE(core::dirExists(newApp + "/empty"));
  EXPECT_EQ(readFile(m.target + "/其他产出文件/用户目录/notes/out.md"), "written elsewhere");
  EXPECT_EQ(readFile(m.home + "/.claude/file-history/" + m.a + "/snap@v1"), "snapshot");

  // Transcripts: filed under the new project folder, every old path rewritten, private.
  for (const std::string& id : {m.a, m.b, m.c}) {
    const std::string path = project + "/" + id + ".jsonl";
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty()) << path;
    EXPECT_EQ(text.find(m.old), std::string::npos) << text;
    EXPECT_NE(text.find(newApp), std::string::npos) << text;
    EXPECT_EQ(modeOf(path), 0600u);
  }
  EXPECT_NE(readFile(project + "/" + m.a + ".jsonl").find(m.target + "/其他产出文件/用户目录/notes/out.md"),
            std::string::npos);
  EXPECT_EQ(readFile(project + "/" + m.a + "/subagents/agent-1.jsonl"),
            fixtures::claudeLine(newApp, m.a) + "\n");
  // The replaced copy is in the backup folder under its key.
  EXPECT_EQ(readFile(r->BackupDir + "/claude/projects/" + projectOf(newApp) + "/" + m.a + ".jsonl"), before);
  // Two months old would be deleted by Claude Code: it has the import's time; two days keeps its own.
  EXPECT_GT(mtimeOf(project + "/" + m.b + ".jsonl"), m.host.nowNanos() - kDay);
  EXPECT_LT(mtimeOf(project + "/" + m.c + ".jsonl"), m.host.nowNanos() - kDay);
  // Records with the new working folder.
  const std::string record = readFile(m.app.folder("acct-bo", "inner") + "/local_" + m.b + ".json");
  EXPECT_NE(record.find("\"cwd\":\"" + newApp + "\""), std::string::npos) << record;

  // The journal tells what was done and that it finished.
  auto journal = core::readJournal(r->BackupDir);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->finished);
  std::map<std::string, int> ops;
  for (const core::Json& line : journal->records) ++ops[*core::jsonString(line, "op")];
  EXPECT_EQ(ops["replace"], 1);
  EXPECT_EQ(ops["record"], 3);
  EXPECT_GE(ops["create"], 8);

  // The same pack again: nothing added or updated, no new folder, the map unchanged.
  const auto targetBefore = tree(m.target);
  const auto storeBefore = tree(m.store.root());
  auto again = m.run();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Added, 0);
  EXPECT_EQ(again->Updated, 0);
  EXPECT_EQ(again->Listed, 0);
  EXPECT_TRUE(again->CreatedDirs.empty());
  EXPECT_EQ(again->Note, "");
  EXPECT_TRUE(again->BackupDir.empty());
  EXPECT_EQ(tree(m.target), targetBefore);
  EXPECT_EQ(tree(m.store.root()), storeBefore);
}

TEST(ImportTest, RefusedBeforeAnythingIsWritten) {
  ClaudeMove m;
  TempDir elsewhere;
  const std::string codexPack = elsewhere / "codex.zip";
  writeFile(codexPack, fixtures::handZip({{"codex/sessions/x.jsonl", "{}\n"}}));
  const struct {
    std::string what, pack, target;
    std::string message;
    core::ErrorKind kind;
  } cases[] = {
      {"no target", m.pack, "", "没有选择存放项目文件的文件夹", core::ErrorKind::invalid},
      {"not a pack", elsewhere / "missing.zip", m.target, "无法打开压缩包：", core::ErrorKind::not_found},
      {"the other app's pack", codexPack, m.target, "wrong app: 这个压缩包里没有 Claude 的聊天记录",
       core::ErrorKind::wrong_app},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::importRequest r;
    r.app = "claude";
    r.paths = {m.home + "/.claude", m.home + "/.codex"};
    r.pack = c.pack;
    r.target = c.target;
    auto got = core::Import(r, m.host);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.message), std::string::npos) << got.error().message();
    EXPECT_TRUE(got.error().is(c.kind));
    EXPECT_FALSE(core::fileExists(m.target));
    EXPECT_FALSE(core::fileExists(m.home + "/.claude/ferrylog-backup"));
  }
}

// A pack's paths become this computer's: a Windows or Mac pack's become POSIX paths here; a
// POSIX pack has no Windows form.
TEST(ImportTest, PathStylesThatCanBeRewritten) {
  const struct {
    core::PathStyle host;
    std::string home;
    bool accepted;
  } cases[] = {
      {core::PathStyle::posix(), R"(C:\Users\ana)", true},
      {core::PathStyle::posix(), "/Users/ana", true},
      {core::PathStyle::posix(), "/home/ana", true},
      {core::PathStyle::windows(), R"(C:\Users\ana)", true},
      {core::PathStyle::windows(), "", true},
      {core::PathStyle::windows(), "/home/ana", false},
      {core::PathStyle::windows(), "/Users/ana", false},
  };
  for (const auto& c : cases) {
    core::openedPack p;
    p.manifest.Home = c.home;
    const core::Status s = core::checkPathStyle(p, core::FakeHost(c.host));
    EXPECT_EQ(static_cast<bool>(s), c.accepted) << c.home << (c.host.isWindows() ? " on Windows" : "");
  }
}

// A pack without a manifest would import as nothing from nowhere; one of a newer format may
// mean something this build does not know. The import, its dry run and verify refuse both
// before anything is written.
TEST(ImportTest, APackWithoutACurrentManifestIsRefused) {
  ClaudeMove m;
  TempDir elsewhere;
  const fixtures::HandEntry transcript{"claude/projects/-home-ana-p/s.jsonl", "{}\n"};
  const auto refusal = [](const auto& result) {
    return result ? core::Error("accepted", core::ErrorKind::none) : result.error();
  };
  const struct {
    std::string what;
    std::vector<fixtures::HandEntry> entries;
    std::string message;
  } cases[] = {
      {"no manifest", {transcript}, "压缩包里没有 ferrylog.json"},
      {"newer version", {{"ferrylog.json", R"({"version":3,"app":"claude","home":"/home/ana"})"}, transcript},
       "请先更新渡帆"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pack = elsewhere / "pack.zip";
    writeFile(pack, fixtures::handZip(c.entries));
    core::importRequest r;
    r.app = "claude";
    r.paths = {m.home + "/.claude", m.home + "/.codex"};
    r.pack = pack;
    r.target = m.target;
    const std::vector<std::pair<std::string, core::Error>> refusals = {
        {"import", refusal(core::Import(r, m.host))},
        {"dry run", refusal(core::PreviewImport(r, m.host))},
        {"verify", refusal(core::Verify({"claude", r.paths, pack, m.target, nullptr, nullptr}, m.host))},
    };
    for (const auto& [job, error] : refusals) {
      EXPECT_NE(error.message().find(c.message), std::string::npos) << job << ": " << error.message();
      EXPECT_TRUE(error.is(core::ErrorKind::invalid)) << job;
    }
    EXPECT_FALSE(core::fileExists(m.target));
    EXPECT_FALSE(core::fileExists(m.home + "/.claude/ferrylog-backup"));
  }
}

// Every file the import writes below root (the new home and the target) except the backup
// folders, with root (and the Claude project folder
// names made of it) written as "ROOT", so that two runs in different folders compare.
std::map<std::string, std::string> comparable(const std::string& root) {
  const std::string project = core::claudeProjectName(root);
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  std::map<std::string, std::string> out;
  for (auto [name, content] : tree(root)) {
    const bool imported = name.starts_with("home/bo/") || name.starts_with("target/");
    if (!imported || name.find("ferrylog-backup/") != std::string::npos) continue;
    out[replace(name, project, "ROOT")] = replace(content, root, "ROOT");
  }
  return out;
}

// A host whose clock moves 100 ms on every reading, so that the progress callback fires on
// every piece of progress.
class TickingHost final : public core::FakeHost {
 public:
  explicit TickingHost(const core::FakeHost& base) : core::FakeHost(base) {}
  std::int64_t nowNanos() const override { return tick_ += 100'000'000; }

 private:
  mutable std::int64_t tick_ = 1765800000LL * core::kNanosPerSecond;
};

// Runs the import in a child process that the given limit stops: killed with SIGKILL once
// progress reaches the fraction killAt of the total, or writing no file larger than fileLimit
// bytes. The child's exit status, or 128 + signal.
int importInChild(const ClaudeMove& m, double killAt, rlim_t fileLimit = RLIM_INFINITY) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{fileLimit, fileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    TickingHost host(m.host);
    core::importRequest r;
    r.app = "claude";
    r.paths = {m.home + "/.claude", m.home + "/.codex"};
    r.pack = m.pack;
    r.target = m.target;
    r.progress = [killAt](std::int64_t done, std::int64_t total) {
      if (static_cast<double>(done) >= killAt * static_cast<double>(total)) kill(getpid(), SIGKILL);
    };
    _exit(core::Import(r, host) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each file of the killed state is absent, as it was before, or as a whole import leaves it.
void expectNoPartialFile(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& killed,
                         const std::map<std::string, std::string>& whole) {
  for (const auto& [name, content] : killed) {
    if (name.ends_with(".tidewell-tmp") || name.ends_with("journal.jsonl")) continue;
    const auto old = before.find(name);
    const auto now = whole.find(name);
    const bool fine =
        (old != before.end() && old->second == content) || (now != whole.end() && now->second == content);
    EXPECT_TRUE(fine) << name << " holds neither its old nor its new content:\n" << content;
  }
}

// A local copy of a's transcript that the pack's copy replaces: its beginning, an hour old.
void olderBeginning(ClaudeMove& m) {
  const std::string local = m.store.transcript(projectOf(m.target + "/app"), m.a,
                                               {fixtures::claudeLine(m.target + "/app", m.a)});
  testing_support::setMtime(local, m.host.nowNanos() - 3600 * core::kNanosPerSecond);
}

TEST(ImportFaultTest, KilledAnywhereThenRunAgainFinishesTheWork) {
  // What a whole import leaves, in a store of its own.
  ClaudeMove reference;
  olderBeginning(reference);
  ASSERT_TRUE(reference.run());
  const auto whole = comparable(reference.t.path());
  for (const double killAt : {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 0.999}) {
    SCOPED_TRACE(testing::Message() << "killed at " << killAt << " of the bytes");
    ClaudeMove m;
    olderBeginning(m);
    const auto before = comparable(m.t.path());
    EXPECT_EQ(importInChild(m, killAt), 128 + SIGKILL);
    expectNoPartialFile(before, comparable(m.t.path()), whole);
    auto again = m.run();
    ASSERT_TRUE(again) << again.error().message();
    const auto after = comparable(m.t.path());
    EXPECT_EQ(after, whole);
    for (const auto& [name, content] : tree(m.t.path()))
      EXPECT_FALSE(name.ends_with(".tidewell-tmp")) << name;
  }
}

// The import killed just before each call it makes to the disk, the steps after its files
// (index, records, the map file) included.
TEST(ImportFaultTest, KilledBeforeAnyCallThenRunAgainFinishesTheWork) {
  ClaudeMove reference;
  olderBeginning(reference);
  long calls = 0;
  {
    fixtures::FaultFileOps count;
    core::scopedFileOps seam(count);
    ASSERT_TRUE(reference.run());
    calls = count.calls();
  }
  const auto whole = comparable(reference.t.path());
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE(testing::Message() << "killed before call " << n << " of " << calls);
    ClaudeMove m;
    olderBeginning(m);
    const auto before = comparable(m.t.path());
    const pid_t pid = fork();
    if (pid == 0) {
      fixtures::FaultFileOps disk;
      long seen = 0;
      disk.before([&](const std::string&, const std::string&) { return ++seen == n; },
                  [] { kill(getpid(), SIGKILL); });
      core::scopedFileOps seam(disk);
      _exit(m.run() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before call " << n;
    expectNoPartialFile(before, comparable(m.t.path()), whole);
    auto again = m.run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(comparable(m.t.path()), whole);
  }
}

TEST(ImportFaultTest, DiskFullFailsCleanlyAndARunWithRoomFinishes) {
  ClaudeMove reference;
  ASSERT_TRUE(reference.run());
  const auto whole = comparable(reference.t.path());
  ClaudeMove m;
  const auto before = comparable(m.t.path());
  EXPECT_EQ(importInChild(m, 2.0, 200), 1);  // no file may grow past 200 bytes
  expectNoPartialFile(before, comparable(m.t.path()), whole);
  for (const auto& [name, content] : tree(m.t.path())) EXPECT_FALSE(name.ends_with(".tidewell-tmp")) << name;
  ASSERT_TRUE(m.run());
  EXPECT_EQ(comparable(m.t.path()), whole);
}

// A store it cannot write: the import fails and takes back all it made (the map file, its
// journal, the folders), so that no unfinished import is left for a later one to find.
TEST(ImportFaultTest, AStoreThatCannotBeWrittenLeavesNothingBehind) {
  ClaudeMove m;
  const std::string project = projectOf(m.target + "/app");
  const auto before = tree(m.t.path());
  fixtures::FaultFileOps disk;
  disk.before(
      [&](const std::string& call, const std::string& name) {
        return (call == "open" || call == "mkdir") &&
               (name == project || name.find(m.a) != std::string::npos ||
                name.find(m.b) != std::string::npos);
      },
      [&] { disk.failAt(disk.calls(), EROFS); });
  {
    core::scopedFileOps seam(disk);
    auto r = m.run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(std::strerror(EROFS)), std::string::npos) << r.error().message();
  }
  // The store's lock and its list of targets stay: they belong to no one import.
  auto after = tree(m.t.path());
  std::erase_if(after, [](const auto& file) {
    return file.first.ends_with("ferrylog-backup/LOCK") ||
           file.first.ends_with("ferrylog-backup/targets.jsonl");
  });
  EXPECT_EQ(after, before);
  EXPECT_FALSE(std::filesystem::exists(m.target));
  EXPECT_TRUE(core::ListImports("claude", m.request().paths, m.host).empty());
}

// A damaged entry is left out (import_left_out_test.cpp); a pack cut short has no directory to
// read at all.
TEST(ImportFaultTest, APackCutShortFailsWithoutWriting) {
  ClaudeMove m;
  writeFile(m.pack, readFile(m.pack).substr(0, readFile(m.pack).size() / 2));
  auto r = m.run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("无法打开压缩包："), std::string::npos) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(m.target));
}

// Zip64 sizes forged so that their sum wraps past 2^64 (and a signed one past 2^63): the import
// and its dry run find no disk that large, and verify counts its progress without wrapping.
TEST(ImportTest, ForgedSizesThatSumPastTheLargestNumberAreTooLarge) {
  ClaudeMove m;
  std::string manifest;
  {
    auto zip = core::ZipReader::open(m.pack, m.host);
    ASSERT_TRUE(zip);
    for (const core::ZipEntry& e : (*zip)->entries()) {
      if (e.name == core::kManifestName) manifest = core::readAll(**(*zip)->openEntry(e)).value();
    }
  }
  ASSERT_FALSE(manifest.empty());
  const std::uint64_t forged = (std::uint64_t{1} << 63) + 1;
  const std::string project = "claude/projects/" + projectOf(m.appDir) + "/";
  writeFile(m.pack, fixtures::handZip({{std::string(core::kManifestName), manifest},
                                       {project + m.a + ".jsonl", "x", false, 0, forged},
                                       {project + m.b + ".jsonl", "x", false, 0, forged}}));
  const auto refused = [](const core::Status& s) {
    return !s && s.error().message().find("磁盘空间不够") != std::string::npos;
  };
  auto imported = m.run();
  EXPECT_TRUE(refused(imported ? core::Status{} : core::Status(core::unexpected(imported.error()))))
      << (imported ? "imported" : imported.error().message());
  auto preview = core::PreviewImport(m.request(), m.host);
  EXPECT_TRUE(refused(preview ? core::Status{} : core::Status(core::unexpected(preview.error()))))
      << (preview ? "previewed" : preview.error().message());
  EXPECT_FALSE(core::fileExists(m.target));

  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  core::verifyRequest v{"claude", m.request().paths, m.pack, m.target,
                        [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); }};
  auto checked = core::Verify(v, m.host);
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_FALSE(seen.empty());
  for (const auto& [done, total] : seen) {
    EXPECT_GE(done, 0);
    EXPECT_LE(done, total);
  }
}

TEST(ImportTest, ALocalTranscriptChangedInTheLastTenMinutesIsLeftAlone) {
  ClaudeMove m;
  const std::string local = m.store.transcript(projectOf(m.target + "/app"), m.a, {"{}"});
  testing_support::setMtime(local, m.host.nowNanos() - 60 * core::kNanosPerSecond);
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(local), "{}\n");
  EXPECT_EQ(r->Updated, 0);
}

// Workspaces of one last name take "proj", "proj (2)", ... in the manifest's order; a folder is
// made only for one the pack carries a file of or a conversation works in, none for the rest.
TEST(ImportTest, SameNameWorkspacesNamedInOrderFoldersOnlyWhereUsed) {
  ClaudeMove m;
  const std::string id = fixtures::uuid(9);
  writeFile(m.pack,
            fixtures::handZip({
                {"ferrylog.json", R"({"version":2,"app":"claude","home":")" + m.old +
                                      R"(","cwds":{"-w3-proj":"/w3/proj"},)"
                                      R"("workspaces":["/w1/proj","/w2/proj","/w3/proj","/w4/proj"]})"},
                {"claude/projects/-w3-proj/" + id + ".jsonl", fixtures::claudeLine("/w3/proj", id) + "\n"},
                {"workspace/_/w2/proj/a.txt", "a"},
            }));
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  const auto map = core::parseJson(readFile(m.target + "/.ferrylog-map.json"));
  ASSERT_TRUE(map);
  const std::map<std::string, std::string> expected = {{"/w1/proj", m.target + "/proj"},
                                                       {"/w2/proj", m.target + "/proj (2)"},
                                                       {"/w3/proj", m.target + "/proj (3)"},
                                                       {"/w4/proj", m.target + "/proj (4)"}};
  const auto placed = map->get<std::map<std::string, std::string>>();
  EXPECT_EQ(placed, expected);
  EXPECT_EQ(readFile(m.target + "/proj (2)/a.txt"), "a");
  EXPECT_TRUE(core::dirExists(m.target + "/proj (3)"));
  EXPECT_FALSE(std::filesystem::exists(m.target + "/proj"));
  EXPECT_FALSE(std::filesystem::exists(m.target + "/proj (4)"));
}

// Chinese folder names of one length give one Claude project folder, where Claude Code files
// the conversations of both. Listed, exported and imported, they stay two projects.
TEST(ImportTest, TwoWorkingFoldersThatShareOneClaudeProjectFolder) {
  TempDir t;
  const std::string old = t / "home/ana", home = t / "home/bo", target = t / "target", pack = t / "pack.zip";
  const core::FakeHost oldHost = testing_support::fakeHost(old), host = testing_support::fakeHost(home);
  const core::Paths oldPaths{old + "/.claude", old + "/.codex"}, paths{home + "/.claude", home + "/.codex"};
  const std::string data = old + "/项目/数据分析", thesis = old + "/项目/毕业论文";
  const std::string s1 = fixtures::uuid(1), s2 = fixtures::uuid(2);
  writeFile(data + "/a.csv", "1,2\n");
  writeFile(thesis + "/thesis.tex", "\\begin{document}\n");
  const fixtures::ClaudeStore oldStore(old + "/.claude");
  const std::string shared = core::claudeProjectName(data);
  ASSERT_EQ(core::claudeProjectName(thesis), shared);
  oldStore.transcript(shared, s1, {fixtures::claudeLine(data, s1), toolLine(data + "/a.csv")});
  oldStore.transcript(shared, s2, {fixtures::claudeLine(thesis, s2), toolLine(thesis + "/thesis.tex")});

  auto list = core::ListConversations("claude", oldPaths, oldHost);
  ASSERT_TRUE(list) << list.error().message();
  std::map<std::string, std::pair<std::string, std::string>> groups;  // id -> group, folder
  for (const core::Conversation& c : *list) groups[c.ID] = {c.Group, c.Folder};
  EXPECT_EQ(groups, (std::map<std::string, std::pair<std::string, std::string>>{{s1, {"数据分析", data}},
                                                                                {s2, {"毕业论文", thesis}}}));

  core::exportRequest out;
  out.app = "claude";
  out.paths = oldPaths;
  out.dest = pack;
  auto exported = core::Export(out, oldHost);
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(exported->Folders, 2);
  auto zip = core::ZipReader::open(pack, host);
  ASSERT_TRUE(zip);
  const core::packInfo info = core::readPackInfo(**zip).value();
  EXPECT_EQ(std::set<std::string>(info.Workspaces.begin(), info.Workspaces.end()),
            (std::set<std::string>{data, thesis}));

  // A folder of the thesis's name is taken in the target: its new name no longer gives the
  // data analysis's project folder.
  writeFile(target + "/毕业论文/mine.txt", "mine");
  core::importRequest in;
  in.app = "claude";
  in.paths = paths;
  in.pack = pack;
  in.target = target;
  auto imported = core::Import(in, host);
  ASSERT_TRUE(imported) << imported.error().message();
  const std::string newData = target + "/数据分析", newThesis = target + "/毕业论文 (2)";
  EXPECT_EQ(readFile(newData + "/a.csv"), "1,2\n");
  EXPECT_EQ(readFile(newThesis + "/thesis.tex"), "\\begin{document}\n");
  EXPECT_EQ(readFile(home + "/.claude/projects/" + projectOf(newData) + "/" + s1 + ".jsonl"),
            fixtures::claudeLine(newData, s1) + "\n" + toolLine(newData + "/a.csv") + "\n");
  EXPECT_EQ(readFile(home + "/.claude/projects/" + projectOf(newThesis) + "/" + s2 + ".jsonl"),
            fixtures::claudeLine(newThesis, s2) + "\n" + toolLine(newThesis + "/thesis.tex") + "\n");
}

// Packs made to write where they must not: each entry is skipped and counted, nothing lands
// outside the target or the store, no link is followed and none is made.
TEST(ImportTest, HostilePacks) {
  ClaudeMove m;
  TempDir outside;
  std::filesystem::create_directories(m.target);
  // A link planted where a workspace folder of the pack will go.
  ASSERT_EQ(symlink(outside.path().c_str(), (m.target + "/app").c_str()), 0);
  const std::string session = "claude/projects/-x/" + fixtures::uuid(9) + ".jsonl";
  fixtures::HandEntry link{"workspace/~/code/app/link", outside / "victim"};
  link.mode = 0120777;
  fixtures::HandEntry device{"workspace/~/code/app/dev", ""};
  device.mode = 0020666;
  const std::vector<fixtures::HandEntry> entries = {
      {"ferrylog.json", R"({"version":2,"app":"claude","home":")" + m.old + R"("})"},
      {session, fixtures::claudeLine(m.appDir, fixtures::uuid(9)) + "\n"},
      {"workspace/~/../../escape.txt", "x"},
      {"workspace/~/code/app/../../../escape.txt", "x"},
      {"/etc/escape.txt", "x"},
      {"workspace//abs.txt", "x"},
      {std::string("workspace/~/code/a\0b", 20), "x"},
      {"workspace/~/code\\..\\..\\escape.txt", "x"},
      {"claude/file-history/../../escape.txt", "x"},
      {"external/~/../escape.txt", "x"},
      {"workspace/~/code/app/through-link.txt", "x"},
      link,
      device,
      {session, "a second entry of the same name"},
  };
  writeFile(m.pack, fixtures::handZip(entries));
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_EQ(r->Added, 2);  // the transcript, and through-link.txt beside the planted link
  EXPECT_EQ(r->Skipped, static_cast<std::int64_t>(entries.size()) - 2 - 2);
  for (const auto& e : std::filesystem::recursive_directory_iterator(m.t.path())) {
    EXPECT_NE(e.path().filename(), "escape.txt") << e.path();
  }
  const std::string session9 = readFile(m.store.projects() + "/-x/" + fixtures::uuid(9) + ".jsonl");
  EXPECT_EQ(session9.find("second entry"), std::string::npos);
}

// A Codex store exported from one home and imported into another: rollouts with their paths
// rewritten, the index merged, a rollout already here in the other sessions folder left alone;
// without a Codex program here the titles cannot be restored, which the note says.
TEST(ImportTest, CodexRoundTrip) {
  TempDir t;
  const std::string old = t / "home/ana", home = t / "home/bo", target = t / "target";
  const core::FakeHost oldHost = testing_support::fakeHost(old), host = testing_support::fakeHost(home);
  fixtures::CodexStore oldStore(old + "/.codex");
  if (!oldStore.createDatabase()) GTEST_SKIP() << "needs the shared state database";
  const std::string a = fixtures::threadId(1), b = fixtures::threadId(2);
  writeFile(old + "/work/app/src/a.py", "a");
  for (const std::string& id : {a, b}) {
    const std::string path = oldStore.addRollout(id, fixtures::sessionMetaLine(id, old + "/work/app") + "\n" +
                                                         toolLine(old + "/work/app/src/a.py") + "\n");
    oldStore.addThread({.id = id, .cwd = old + "/work/app", .rolloutPath = path});
  }
  oldStore.conversationFile("generated_images", a, "img.png", "png");
  oldStore.writeIndex("{\"id\":\"" + a +
                      "\",\"thread_name\":\"Title A\",\"updated_at\":\"2025-01-01T00:00:00Z\"}\n");
  core::exportRequest e;
  e.app = "codex";
  e.paths = {old + "/.claude", old + "/.codex"};
  e.dest = t / "codex.zip";
  ASSERT_TRUE(core::Export(e, oldHost));

  // b is here already, archived, with every line of the pack's: it stays as it is and is not
  // brought in a second time.
  fixtures::CodexStore store(home + "/.codex");
  const std::string heldB =
      fixtures::sessionMetaLine(b, target + "/app") + "\n" + toolLine(target + "/app/src/a.py") + "\n";
  const std::string archivedB = store.addRollout(b, heldB, false, true);
  core::importRequest r;
  r.app = "codex";
  r.paths = {home + "/.claude", home + "/.codex"};
  r.pack = e.dest;
  r.target = target;
  auto done = core::Import(r, host);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Sessions, 2);
  EXPECT_NE(done->Note.find("没能让 Codex 刷新列表"), std::string::npos) << done->Note;
  EXPECT_TRUE(done->NoteWarns);
  std::string rolloutA;
  for (const auto& [name, content] : tree(store.path("sessions"))) {
    EXPECT_EQ(name.find(b), std::string::npos) << name;
    if (name.find(a) != std::string::npos) rolloutA = content;
  }
  EXPECT_EQ(rolloutA.find(old), std::string::npos) << rolloutA;
  EXPECT_NE(rolloutA.find(target + "/app/src/a.py"), std::string::npos) << rolloutA;
  EXPECT_EQ(readFile(archivedB), heldB);
  EXPECT_EQ(readFile(target + "/app/src/a.py"), "a");
  EXPECT_EQ(readFile(store.path("generated_images/" + a + "/img.png")), "png");
  EXPECT_NE(readFile(store.path("session_index.jsonl")).find("Title A"), std::string::npos);

  // The same pack again: nothing new is written (not even the index, whose merge changes
  // nothing), but the titles that could not be restored are tried again, and still cannot be.
  struct stat index {};
  ASSERT_EQ(stat(store.path("session_index.jsonl").c_str(), &index), 0);
  auto again = core::Import(r, host);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Added + again->Updated, 0);
  EXPECT_NE(again->Note.find("没能让 Codex 刷新列表"), std::string::npos) << again->Note;
  struct stat after {};
  ASSERT_EQ(stat(store.path("session_index.jsonl").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, index.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, index.st_mtim.tv_nsec);

  // With Codex here, a run of the same pack lists and registers what the first run put in
  // place, though it adds nothing; after that, nothing is left to do and Codex is not started.
  ASSERT_TRUE(store.createDatabase());
  for (const std::string& id : {a, b}) store.addThread({.id = id, .cwd = "/x", .rolloutPath = "/x/" + id});
  const core::FakeHost withCodex = fixtures::hostFinding(home, t / "bin");
  fixtures::writeFakeCodex(t / "bin", fixtures::kScriptedServer);
  writeFile(store.path("answer.1"), "{\"id\":1,\"result\":{}}\n");
  writeFile(store.path("answer.2"), "{\"id\":2,\"result\":{\"data\":[{\"id\":\"" + a +
                                        "\",\"name\":\"Title A\"}],\"nextCursor\":null}}\n");
  writeFile(store.path("answer.3"), "{\"id\":3,\"result\":{\"data\":[],\"nextCursor\":null}}\n");
  auto listed = core::Import(r, withCodex);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Added + listed->Updated, 0);
  EXPECT_EQ(listed->Note, "");
  EXPECT_NE(readFile(store.path("requests")).find("thread/list"), std::string::npos);
  std::filesystem::remove(store.path("requests"));
  auto nothingLeft = core::Import(r, withCodex);
  ASSERT_TRUE(nothingLeft) << nothingLeft.error().message();
  EXPECT_EQ(nothingLeft->Note, "");
  EXPECT_FALSE(core::fileExists(store.path("requests")));
}

// Codex started while the files were put in place: the session index, which Codex rewrites as
// it runs, is left as it is and the note says why; a run after Codex has quit merges it.
TEST(ImportTest, TheIndexIsNotMergedWhileCodexRuns) {
  TempDir t;
  const std::string home = t / "home/bo", id = fixtures::threadId(1);
  const std::string pack = t / "codex.zip";
  writeFile(pack, fixtures::handZip({
                      {"ferrylog.json", R"({"version":2,"app":"codex","home":"/home/ana"})"},
                      {"codex/sessions/2026/01/02/rollout-2026-01-02T03-04-05-" + id + ".jsonl",
                       fixtures::sessionMetaLine(id, "/home/ana/app") + "\n"},
                      {"codex/session_index.jsonl", "{\"id\":\"" + id + "\",\"thread_name\":\"Title A\"}\n"},
                  }));
  fixtures::CodexStore store(home + "/.codex");
  const std::string local = "{\"id\":\"" + fixtures::threadId(2) + "\",\"thread_name\":\"Here\"}\n";
  store.writeIndex(local);
  core::importRequest r;
  r.app = "codex";
  r.paths = {home + "/.claude", home + "/.codex"};
  r.pack = pack;
  r.target = t / "target";
  const core::FakeHost host = testing_support::fakeHost(home);
  {
    // Codex starts once the first files are in place.
    fixtures::RunningCheckReplaced startsMeanwhile(
        [&](const std::string&, const core::Host&) -> core::Result<std::vector<std::string>> {
          if (!std::filesystem::exists(store.path("sessions"))) return std::vector<std::string>{};
          return std::vector<std::string>{"codex (pid 7)"};
        });
    auto done = core::Import(r, host);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->Added, 1);
    EXPECT_NE(done->Note.find("没能合并 Codex 的会话索引（codex is running: codex (pid 7)"),
              std::string::npos)
        << done->Note;
    EXPECT_EQ(readFile(store.path("session_index.jsonl")), local);
  }
  fixtures::RunningCheckReplaced stopped(
      [](const std::string&, const core::Host&) { return std::vector<std::string>{}; });
  auto again = core::Import(r, host);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(readFile(store.path("session_index.jsonl")).find("Title A"), std::string::npos);
}

// The store written by the real programs, exported and imported into another home: every
// conversation lands with no trace of the old home in its transcript, and every file it wrote in
// its working folder is under the target with the same content.
TEST(GeneratedStoreTest, ImportsTheRealProgramsPackIntoAnotherHome) {
  const std::string old = testing_support::generatedHome();
  if (old.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  for (const std::string app : {"claude", "codex"}) {
    SCOPED_TRACE(app);
    TempDir t;
    const std::string pack = t / "pack.zip";
    ASSERT_TRUE(testing_support::exportGenerated(old, app, pack));
    const std::string home = t / "home/other", target = t / "target";
    const core::FakeHost host = testing_support::fakeHost(home);
    core::importRequest r;
    r.app = app;
    r.paths = {home + "/.claude", home + "/.codex"};
    r.pack = pack;
    r.target = target;
    auto done = core::Import(r, host);
    ASSERT_TRUE(done) << done.error().message();
    const auto sessions = testing_support::generatedSessions(app);
    EXPECT_EQ(done->Sessions, static_cast<std::int64_t>(sessions.size()));
    const auto transcripts =
        tree(app == "claude" ? r.paths.ClaudeDir + "/projects" : r.paths.CodexDir + "/sessions");
    std::size_t checked = 0;
    for (const testing_support::GeneratedSession& s : sessions) {
      SCOPED_TRACE(s.label);
      std::size_t found = 0;
      for (const auto& [name, content] : transcripts) {
        if (name.find(s.id) == std::string::npos || !name.ends_with(".jsonl")) continue;
        ++found;
        EXPECT_EQ(content.find(old + "/"), std::string::npos) << name;
      }
      EXPECT_GE(found, 1u);
      // The files the program kept for the conversation outside its session folders (whose
      // project folder names change), in the new store.
      for (const std::string& file : s.files) {
        ASSERT_TRUE(file.starts_with(old + "/")) << file;
        if (file.find("/.claude/projects/") != std::string::npos ||
            file.find("/sessions/") != std::string::npos) {
          continue;
        }
        const std::string placed = home + file.substr(old.size());
        EXPECT_EQ(readFile(placed), readFile(file)) << placed;
        ++checked;
      }
      // The files of its working folder, under the target.
      const std::string folder = target + "/" + std::filesystem::path(s.cwd).filename().string();
      for (auto it = std::filesystem::recursive_directory_iterator(s.cwd); it != decltype(it)(); ++it) {
        if (it->is_directory() && core::skipDirs().contains(it->path().filename().string())) {
          it.disable_recursion_pending();
          continue;
        }
        if (!it->is_regular_file()) continue;
        const std::string placed = folder + it->path().string().substr(s.cwd.size());
        EXPECT_EQ(readFile(placed), readFile(it->path())) << placed;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);
    auto again = core::Import(r, host);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->Added + again->Updated, 0);
  }
}

}  // namespace
