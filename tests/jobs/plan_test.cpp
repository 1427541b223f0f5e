// Import planning: where every entry of a pack is filed locally, which rewriter runs over it,
// which conversations stay removed, which desktop records are written, and that a dry run
// decides the same without creating anything.
#include "core/jobs/plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/base/files.h"
#include "core/base/limits.h"
#include "core/claude/projects.h"
#include "core/jobs/export.h"
#include "core/pack/zip_writer.h"
#include "fixtures/claude_store.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The project folder Claude Code uses for a working folder: named after its real path.
std::string projectOf(const std::string& cwd) {
  // weakly_canonical resolves links in the parts that exist, so the name follows the real path, as
  // the project folder name must.
  return core::claudeProjectName(std::filesystem::weakly_canonical(cwd).string());
}

std::string toolLine(const std::string& path) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":")" +
         path + R"(","content":"x"}}]}})";
}

// An opened pack and what the planners are given from it, as the import accepts entries.
struct OpenPack {
  // The zip is owned here, and in.pack points into it, so the OpenPack must outlive any use of in.
  std::unique_ptr<core::ZipReader> zip;
  core::planInput in;
};

OpenPack openPack(const std::string& path, const std::string& target, const core::Host& host,
                  bool create = true) {
  OpenPack p;
  auto zip = core::ZipReader::open(path, host);
  EXPECT_TRUE(zip) << zip.error().message();
  p.zip = std::move(*zip);
  p.in.pack = p.zip.get();
  for (const core::ZipEntry& e : p.zip->entries()) {
    // Folder entries, the manifest and the codex session index are not handed to the planners.
    if (e.folder() || e.name == core::kManifestName || e.name == "codex/session_index.jsonl") continue;
    // Entries whose names fail safeEntryName are left out.
    if (core::safeEntryName(e.name)) p.in.entries.push_back(e);
  }
  p.in.target = target;
  // value() throws if the manifest cannot be read, which ends the test there.
  p.in.manifest = core::readPackInfo(*p.zip).value();
  // Passing false makes the plan a dry run that creates no folders.
  p.in.createFolders = create;
  return p;
}

// A pack written by hand: the manifest, then the entries.
void writePack(const std::string& path, const core::packInfo& info,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  // The manifest is written first, then each entry. Any write failure stops the helper.
  auto w = core::ZipWriter::create(path, testing_support::testHost());
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE((*w)->addBytes({std::string(core::kManifestName)}, core::encodePackInfo(info)));
  for (const auto& [name, data] : entries) ASSERT_TRUE((*w)->addBytes({name}, data)) << name;
  ASSERT_TRUE((*w)->close());
}

std::string rewrite(const core::mappedKey& m, const std::string& line) {
  // A null rewriter means the entry is copied as it is, so the line comes back unchanged.
  if (!m.rw) return line;
  std::string out;
  // line() may return a view into out, so it is copied into a string before out goes out of scope.
  return std::string(m.rw->line(line, out));
}

// A store on the old computer, exported by the export job, planned into another home.
struct ClaudeMove {
  TempDir t;
  std::string old = t / "home/ana";
  core::FakeHost oldHost = testing_support::fakeHost(old);
  fixtures::ClaudeStore store{old + "/.claude"};
  fixtures::ClaudeAppRecords oldApp{fixtures::linuxAppRoot(old)};
  std::string home = t / "home/bo";
  core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeAppRecords app{fixtures::linuxAppRoot(home)};
  std::string target = t / "target";
  std::string pack = t / "pack.zip";
  // The folders the sessions worked in on the old computer, before the export.
  std::string appDir = old + "/code/app", wt = old + "/code/wt", desk = old + "/Desktop";
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2), c = fixtures::uuid(3), d = fixtures::uuid(4),
              e = fixtures::uuid(5), gone = fixtures::uuid(6);

  // The transcript's first line names transcriptCwd, and the desktop record names recordCwd. Any
  // more lines follow the first line.
  void session(const std::string& id, const std::string& transcriptCwd, const std::string& recordCwd,
               std::vector<std::string> more = {}) {
    more.insert(more.begin(), fixtures::claudeLine(transcriptCwd, id));
    store.transcript(core::claudeProjectName(transcriptCwd), id, more);
    oldApp.session("acct", "inner", {.cliSessionId = id, .cwd = recordCwd, .title = id});
  }

  ClaudeMove() {
    writeFile(appDir + "/main.py", "x");
    writeFile(appDir + "/web/page.html", "x");
    writeFile(wt + "/w.txt", "x");
    writeFile(desk + "/site/index.html", "x");
    writeFile(old + "/notes/out.md", "x");
    session(a, appDir, appDir, {toolLine(old + "/notes/out.md")});
    session(b, appDir + "/web", appDir + "/web");
    // Its record names another folder than its transcript: both move to the record's.
    session(c, old + "/code/old", wt, {toolLine(old + "/code/old/x.py")});
    // A session in a broad folder, with a project folder inside it.
    session(d, desk, desk, {toolLine(desk + "/site/index.html"), toolLine(desk + "/todo.txt")});
    session(e, desk + "/site", desk + "/site");
    // This session is exported like the rest, then marked deleted on the new computer.
    session(gone, appDir, appDir);
    // A sub-agent transcript and a memory file inside the project folder, so both are carried
    // along with it.
    store.file(core::claudeProjectName(appDir) + "/" + a + "/subagents/agent-1.jsonl",
               fixtures::claudeLine(appDir, a) + "\n");
    store.file(core::claudeProjectName(appDir) + "/memory.md", "notes");
    core::exportRequest r;
    r.app = "claude";
    r.paths = {old + "/.claude", old + "/.codex"};
    r.dest = pack;
    // Exports the old store with the real export job, so the pack's manifest holds what the
    // planner reads.
    auto done = core::Export(r, oldHost);
    EXPECT_TRUE(done) << done.error().message();
    // Here the user deleted one conversation; the account's record folder exists.
    app.deleted("acct-bo", "inner", gone);
    app.config({{"lastKnownAccountUuid", "acct-bo"}});
  }

  std::string key(const std::string& project, const std::string& rest) const {
    return "claude/projects/" + project + "/" + rest;
  }
};

TEST(PlanClaudeTest, ExportedPackFilesEverySessionUnderItsNewFolder) {
  ClaudeMove m;
  // A dry run decides without creating anything.
  OpenPack dry = openPack(m.pack, m.target, m.host, false);
  const core::importPlan dryPlan = core::planClaude(m.host, dry.in);
  EXPECT_FALSE(core::fileExists(m.target));

  OpenPack p = openPack(m.pack, m.target, m.host);
  const core::importPlan plan = core::planClaude(m.host, p.in);
  EXPECT_TRUE(core::dirExists(m.target + "/app"));
  // Comparing the descriptions shows the dry run and the real run make the same decisions.
  EXPECT_EQ(core::describePlan(dryPlan), core::describePlan(plan));

  const std::string app = m.target + "/app", wt = m.target + "/wt", site = m.target + "/site";
  const std::string appProject = core::claudeProjectName(m.appDir);
  // Each case gives a pack key, its expected local key, and whether a rewriter runs over it.
  // memory.md and workspace files are copied unchanged. Session c is filed under wt, and d under
  // the new home's Desktop.
  const struct {
    std::string key, local;
    bool rewritten;
  } cases[] = {
      {m.key(appProject, m.a + ".jsonl"), m.key(projectOf(app), m.a + ".jsonl"), true},
      {m.key(appProject, m.a + "/subagents/agent-1.jsonl"),
       m.key(projectOf(app), m.a + "/subagents/agent-1.jsonl"), true},
      {m.key(appProject, "memory.md"), m.key(projectOf(app), "memory.md"), false},
      {m.key(core::claudeProjectName(m.appDir + "/web"), m.b + ".jsonl"),
       m.key(projectOf(app + "/web"), m.b + ".jsonl"), true},
      {m.key(core::claudeProjectName(m.old + "/code/old"), m.c + ".jsonl"),
       m.key(projectOf(wt), m.c + ".jsonl"), true},
      {m.key(core::claudeProjectName(m.desk), m.d + ".jsonl"),
       m.key(projectOf(m.home + "/Desktop"), m.d + ".jsonl"), true},
      {"workspace/~/code/app/main.py", "workspace/~/code/app/main.py", false},
  };
  for (const auto& k : cases) {
    const core::mappedKey mk = plan.mapKey(k.key);
    EXPECT_EQ(mk.key, k.local) << k.key;
    EXPECT_EQ(mk.rw != nullptr, k.rewritten) << k.key;
    EXPECT_FALSE(plan.skip(k.key)) << k.key;
  }
  // The session deleted here is skipped, while its siblings are not.
  EXPECT_TRUE(plan.skip(m.key(appProject, m.gone + ".jsonl")));

  // What each session's rewriter makes of its own lines.
  const auto mapped = [&](const std::string& project, const std::string& id) {
    return plan.mapKey(m.key(project, id + ".jsonl"));
  };
  EXPECT_EQ(rewrite(mapped(appProject, m.a), fixtures::claudeLine(m.appDir + "/main.py", m.a)),
            fixtures::claudeLine(app + "/main.py", m.a));
  // Out.md was written outside every workspace, so it is sent to the target's folder for such
  // files, keeping its path below home.
  EXPECT_EQ(rewrite(mapped(appProject, m.a), toolLine(m.old + "/notes/out.md")),
            toolLine(m.target + "/其他产出文件/用户目录/notes/out.md"));
  const std::string oldProject = core::claudeProjectName(m.old + "/code/old");
  EXPECT_EQ(rewrite(mapped(oldProject, m.c), fixtures::claudeLine(m.old + "/code/old", m.c)),
            fixtures::claudeLine(wt, m.c));
  EXPECT_EQ(rewrite(mapped(oldProject, m.c), toolLine(m.old + "/code/old/x.py")), toolLine(wt + "/x.py"));
  // The broad session folder moves home; the project folder inside it, being longer, wins.
  const std::string deskProject = core::claudeProjectName(m.desk);
  EXPECT_EQ(rewrite(mapped(deskProject, m.d), toolLine(m.desk + "/site/index.html")),
            toolLine(site + "/index.html"));
  EXPECT_EQ(rewrite(mapped(deskProject, m.d), toolLine(m.desk + "/todo.txt")),
            toolLine(m.home + "/Desktop/todo.txt"));

  // One record per session, with its new working folder; written once.
  std::map<std::string, std::string> recordCwd;
  for (const core::claudeMetaImport& r : plan.metas) recordCwd[r.sid] = r.cwd;
  // The planned records include the deleted session and session e, whose record is its only place.
  // writeClaudeMeta then writes all of them except the deleted one.
  EXPECT_EQ(recordCwd, (std::map<std::string, std::string>{{m.a, app},
                                                           {m.b, app + "/web"},
                                                           {m.c, wt},
                                                           {m.d, m.home + "/Desktop"},
                                                           {m.e, site},
                                                           {m.gone, app}}));
  const auto written = core::writeClaudeMeta(m.host, plan.metas, core::loadClaudeApp(m.host), {});
  ASSERT_FALSE(written.error) << written.error->message();
  EXPECT_EQ(written.written, 5);  // not the deleted one
  const std::string record =
      testing_support::readFile(m.app.folder("acct-bo", "inner") + "/local_" + m.c + ".json");
  EXPECT_NE(record.find(R"("cwd":")" + wt + "\""), std::string::npos) << record;
  // Planning again and writing again writes nothing. The second plan also describes the same as
  // the first.
  const auto again = core::planClaude(m.host, openPack(m.pack, m.target, m.host).in);
  EXPECT_EQ(core::writeClaudeMeta(m.host, again.metas, core::loadClaudeApp(m.host), {}).written, 0);
  EXPECT_EQ(core::describePlan(again), core::describePlan(plan));

  const std::string text = core::describePlanText(plan);
  // The text report lists the skipped key and the folder mapping of wt.
  EXPECT_NE(text.find("跳过 " + m.key(appProject, m.gone + ".jsonl")), std::string::npos) << text;
  EXPECT_NE(text.find("文件夹 " + m.wt + " -> " + wt), std::string::npos) << text;
}

// Claude Code names its own project folder in what it records: the memory folder in the system
// prompt it sends again on resume, large tool outputs kept in the session's folder. Such paths
// follow the project folder to its new name in this computer's Claude folder.
TEST(PlanClaudeTest, PathsIntoTheOldProjectFoldersFollowTheirNewNames) {
  ClaudeMove m;
  OpenPack p = openPack(m.pack, m.target, m.host, false);
  // Setting claudeDir lets the rewriter map paths into the old Claude folder's projects onto their
  // new names here.
  p.in.claudeDir = m.home + "/.claude";
  const core::importPlan plan = core::planClaude(m.host, p.in);
  const auto line = [](const std::string& path) { return R"({"text":"memory at `)" + path + R"(`"})"; };
  const std::string oldProjects = m.old + "/.claude/projects/", projects = m.home + "/.claude/projects/";
  const std::string appProject = core::claudeProjectName(m.appDir),
                    webProject = core::claudeProjectName(m.appDir + "/web"),
                    oldProject = core::claudeProjectName(m.old + "/code/old");
  const struct {
    std::string transcript, path, moved;
  } cases[] = {
      {m.key(appProject, m.a + ".jsonl"), oldProjects + appProject + "/memory/",
       projects + projectOf(m.target + "/app") + "/memory/"},
      // Another project's folder, named in this one.
      {m.key(appProject, m.a + ".jsonl"), oldProjects + webProject + "/" + m.b + "/tool-results/t.txt",
       projects + projectOf(m.target + "/app/web") + "/" + m.b + "/tool-results/t.txt"},
      // The session's record sends it to another folder than its project's.
      {m.key(oldProject, m.c + ".jsonl"), oldProjects + oldProject + "/" + m.c + "/tool-results/t.txt",
       projects + projectOf(m.target + "/wt") + "/" + m.c + "/tool-results/t.txt"},
      // Anything else under the old Claude folder only moves home.
      {m.key(appProject, m.a + ".jsonl"), m.old + "/.claude/file-history/x",
       m.home + "/.claude/file-history/x"},
  };
  // Each path, whether a memory folder, tool results or file-history, must be rewritten into the
  // path given in its case.
  for (const auto& c : cases)
    EXPECT_EQ(rewrite(plan.mapKey(c.transcript), line(c.path)), line(c.moved)) << c.path;
}

// A hand-made pack without Cwds, with records and working folders that cannot be used.
TEST(PlanClaudeTest, WithoutCwdsAndWithUnusableWorkingFolders) {
  TempDir t;
  const std::string home = t / "home/bo", target = t / "target", pack = t / "p.zip";
  core::FakeHost host = testing_support::fakeHost(home);
  const std::string s1 = fixtures::uuid(1), s2 = fixtures::uuid(2), s3 = fixtures::uuid(3),
                    s4 = fixtures::uuid(4);
  core::packInfo info;
  info.App = "claude";
  info.Home = "/home/ana";
  // Both s1 and s2 sit in the project folder of /x/old/app. s1's working folder is a subfolder,
  // yet the project folder's name picks /x/old/app, which becomes target/app.
  const std::string proj = core::claudeProjectName("/x/old/app");
  writePack(
      pack, info,
      {
          // The folder's own name decides between its transcripts' folders.
          {"claude/projects/" + proj + "/" + s1 + ".jsonl",
           fixtures::claudeLine("/x/old/app/sub", s1) + "\n"},
          {"claude/projects/" + proj + "/" + s2 + ".jsonl", fixtures::claudeLine("/x/old/app", s2) + "\n"},
          // Nothing says where this project was.
          {"claude/projects/-lost/" + s3 + ".jsonl", "{\"type\":\"user\"}\n"},
          {"claude/projects/-rel/" + s4 + ".jsonl", fixtures::claudeLine("rel/dir", s4) + "\n"},
          {"claude/app-sessions/a/i/local_3.json",
           R"({"sessionId":"local_3","cliSessionId":")" + s3 + R"(","cwd":"relative/dir"})"},
          {"claude/app-sessions/a/i/local_4.json",
           R"({"sessionId":"local_4","cliSessionId":")" + s4 + R"(","cwd":""})"},
          {"claude/app-sessions/a/i/local_5.json", R"({"sessionId":"local_5","cwd":"/x/old/app"})"},
          // Larger or deeper than any record: not read, as if it were not there.
          {"claude/app-sessions/a/i/local_6.json",
           R"({"cliSessionId":")" + s1 + R"(","cwd":"/x/old/app","title":")" +
               std::string(core::kDesktopRecordLimit, 't') + R"("})"},
          {"claude/app-sessions/a/i/local_7.json",
           R"({"cliSessionId":")" + s2 + R"(","cwd":"/x/old/app","extra":)" +
               std::string(core::kJsonDepthLimit, '[') + std::string(core::kJsonDepthLimit, ']') + "}"},
      });
  const core::importPlan plan = core::planClaude(host, openPack(pack, target, host).in);
  const std::string app = projectOf(target + "/app");
  EXPECT_EQ(plan.mapKey("claude/projects/" + proj + "/" + s1 + ".jsonl").key,
            "claude/projects/" + app + "/" + s1 + ".jsonl");
  const core::mappedKey lost = plan.mapKey("claude/projects/-lost/" + s3 + ".jsonl");
  EXPECT_EQ(lost.key, "claude/projects/-lost/" + s3 + ".jsonl");
  EXPECT_EQ(lost.rw, nullptr);
  EXPECT_EQ(plan.mapKey("claude/projects/-rel/" + s4 + ".jsonl").key,
            "claude/projects/-rel/" + s4 + ".jsonl");
  EXPECT_TRUE(plan.metas.empty());
  std::set<std::string> made;
  // Only the folder for the usable project is created in the target.
  for (const auto& e : std::filesystem::directory_iterator(target)) made.insert(e.path().filename());
  EXPECT_EQ(made, std::set<std::string>{"app"});
}

// Two working folders whose names share one project folder. A pack that names the second for
// its session files that session, with everything below its folder, for the second's new
// place; its paths into the first stay the first's. A pack without that (an older export)
// files both sessions as the project's.
TEST(PlanClaudeTest, SessionsOfTwoWorkingFoldersInOneProjectFolder) {
  TempDir t;
  const std::string home = t / "home/bo", target = t / "target", pack = t / "p.zip";
  core::FakeHost host = testing_support::fakeHost(home);
  const std::string data = "/home/ana/项目/数据分析", thesis = "/home/ana/项目/毕业论文";
  const std::string shared = core::claudeProjectName(data);
  // The two working folders really share one project folder name, which is the point of the test.
  ASSERT_EQ(core::claudeProjectName(thesis), shared);
  const std::string s1 = fixtures::uuid(1), s2 = fixtures::uuid(2);
  const auto key = [&](const std::string& rest) { return "claude/projects/" + shared + "/" + rest; };
  // A folder of the second's name is taken in the target: the two new names no longer collide.
  writeFile(target + "/毕业论文/mine.txt", "mine");
  const std::string newData = target + "/数据分析", newThesis = target + "/毕业论文 (2)";
  const auto memory = [](const std::string& path) { return R"({"text":"memory at `)" + path + R"(`"})"; };
  const std::string oldMemory = "/home/ana/.claude/projects/" + shared + "/memory/";
  const std::string projects = home + "/.claude/projects/";

  // Runs once with SessionCwds in the manifest and once without it, as an older export has.
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "with the session's own folder" : "an older pack");
    core::packInfo info;
    info.App = "claude";
    info.Home = "/home/ana";
    info.Workspaces = {data, thesis};
    info.Cwds = {{shared, data}};
    if (own) info.SessionCwds = {{s2, thesis}, {fixtures::uuid(3), "/home/ana/not-packed"}};
    writePack(pack, info,
              {{key(s1 + ".jsonl"), fixtures::claudeLine(data, s1) + "\n"},
               {key(s2 + ".jsonl"), fixtures::claudeLine(thesis, s2) + "\n"},
               {key(s2 + "/subagents/agent-1.jsonl"), fixtures::claudeLine(thesis, s2) + "\n"}});
    OpenPack p = openPack(pack, target, host, false);
    p.in.claudeDir = home + "/.claude";
    const core::importPlan plan = core::planClaude(host, p.in);
    // With its own folder recorded, s2 goes to the renamed thesis folder. Without it, s2 goes to
    // the data folder like s1.
    const std::string thesisProject = projectOf(own ? newThesis : newData);
    EXPECT_EQ(plan.mapKey(key(s1 + ".jsonl")).key,
              "claude/projects/" + projectOf(newData) + "/" + s1 + ".jsonl");
    EXPECT_EQ(plan.mapKey(key(s2 + ".jsonl")).key, "claude/projects/" + thesisProject + "/" + s2 + ".jsonl");
    const core::mappedKey agent = plan.mapKey(key(s2 + "/subagents/agent-1.jsonl"));
    EXPECT_EQ(agent.key, "claude/projects/" + thesisProject + "/" + s2 + "/subagents/agent-1.jsonl");
    const core::mappedKey second = plan.mapKey(key(s2 + ".jsonl"));
    // The sub-agent transcript shares the same rewriter as its session, so both rewrite alike.
    EXPECT_EQ(agent.rw, second.rw);
    EXPECT_EQ(rewrite(second, fixtures::claudeLine(thesis, s2)), fixtures::claudeLine(newThesis, s2));
    // Paths into the first folder stay the first folder's, even when they appear in s2's lines.
    EXPECT_EQ(rewrite(second, toolLine(data + "/a.csv")), toolLine(newData + "/a.csv"));
    // The shared memory folder follows each session to its own new project folder.
    EXPECT_EQ(rewrite(second, memory(oldMemory)), memory(projects + thesisProject + "/memory/"));
    EXPECT_EQ(rewrite(plan.mapKey(key(s1 + ".jsonl")), memory(oldMemory)),
              memory(projects + projectOf(newData) + "/memory/"));
    // A session the pack does not carry places nothing.
    for (const auto& [old, now] : plan.folders) EXPECT_NE(old, "/home/ana/not-packed");
  }
}

// Claude Code names the project folder after the real path: a target reached through a link,
// and one so long that the name is cut and hashed.
TEST(PlanClaudeTest, ProjectFoldersFromTheRealPathAndLongNames) {
  TempDir t;
  const std::string home = t / "home/bo", pack = t / "p.zip";
  std::filesystem::create_directories(t / "real");
  ASSERT_EQ(symlink((t / "real").c_str(), (t / "link").c_str()), 0);
  // The target is reached through a link and ends with 120 'l's and 120 'm's, so the real project
  // path is over 200 characters.
  const std::string target = t / "link/" + std::string(120, 'l') + "/" + std::string(120, 'm');
  core::FakeHost host = testing_support::fakeHost(home);
  core::packInfo info;
  info.Home = "/home/ana";
  info.Cwds = {{core::claudeProjectName("/home/ana/app"), "/home/ana/app"}};
  const std::string s1 = fixtures::uuid(1);
  const std::string key = "claude/projects/" + core::claudeProjectName("/home/ana/app") + "/" + s1 + ".jsonl";
  writePack(pack, info, {{key, fixtures::claudeLine("/home/ana/app", s1) + "\n"}});
  // Both the dry run and the real run give the same key. The folder is created only when create is
  // true.
  for (bool create : {false, true}) {
    const core::importPlan plan = core::planClaude(host, openPack(pack, target, host, create).in);
    const std::string real = t / "real/" + std::string(120, 'l') + "/" + std::string(120, 'm') + "/app";
    const std::string project = core::claudeProjectName(real);
    EXPECT_GT(real.size(), 200u);
    // The project name must fit in 255 characters even though the path it comes from is longer.
    EXPECT_LE(project.size(), 255u);
    EXPECT_EQ(plan.mapKey(key).key, "claude/projects/" + project + "/" + s1 + ".jsonl");
    EXPECT_EQ(core::dirExists(target + "/app"), create);
  }
}

TEST(PlanClaudeTest, WindowsPack) {
  TempDir t;
  const std::string cwd = std::filesystem::current_path();
  // Runs inside the temporary folder. On the POSIX test machine, the Windows-style target D:\t is
  // a relative name.
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  core::FakeHost host = testing_support::fakeHost(R"(E:\Users\bo)");
  host.pathStyle = core::PathStyle::windows();
  host.vars["APPDATA"] = R"(E:\Users\bo\AppData\Roaming)";
  const std::string s1 = fixtures::uuid(1);
  core::packInfo info;
  info.Home = R"(C:\Users\ana)";
  info.Workspaces = {R"(C:\Users\ana\app)"};
  info.Cwds = {{"C--Users-ana-app", R"(C:\Users\ana\app)"}};
  writePack(
      t / "p.zip", info,
      {{"claude/projects/C--Users-ana-app/" + s1 + ".jsonl", fixtures::claudeLine(R"(C:\Users\ana\app)", s1)},
       {"claude/app-sessions/acct/inner/local_1.json",
        R"({"sessionId":"local_1","cliSessionId":")" + s1 + R"(","cwd":"c:\\users\\ANA\\app\\src"})"}});
  const core::importPlan plan = core::planClaude(host, openPack(t / "p.zip", R"(D:\t)", host, false).in);
  const core::mappedKey m = plan.mapKey("claude/projects/C--Users-ana-app/" + s1 + ".jsonl");
  // The project name follows the record's working folder, so it ends in app-src, not app.
  EXPECT_EQ(m.key, "claude/projects/D--t-app-src/" + s1 + ".jsonl");
  EXPECT_EQ(rewrite(m, fixtures::claudeLine(R"(C:\Users\ana\app\x.py)", s1)),
            fixtures::claudeLine(R"(D:\t\app\x.py)", s1));
  ASSERT_EQ(plan.metas.size(), 1u);
  EXPECT_EQ(plan.metas[0].cwd, R"(D:\t\app\src)");
  // rel is the record's folder below app-sessions.
  EXPECT_EQ(plan.metas[0].rel, "acct/inner");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(PlanCodexTest, RolloutsShareOneRewriterAndKeepTheirKeys) {
  TempDir t;
  const std::string home = t / "home/bo", target = t / "target";
  core::FakeHost host = testing_support::fakeHost(home);
  const std::string live =
      "codex/sessions/2025/01/02/rollout-2025-01-02T10-00-00-" + fixtures::uuid(1) + ".jsonl";
  const std::string archived =
      "codex/archived_sessions/rollout-2025-01-01T10-00-00-" + fixtures::uuid(2) + ".jsonl";
  const std::string line = R"({"type":"session_meta","payload":{"cwd":"/home/ana/proj"}})";
  core::packInfo info;
  info.Home = "/home/ana";
  info.Workspaces = {"/home/ana/proj"};
  info.CodexPlaces = {{fixtures::uuid(1), {"project", "proj", "/home/ana/proj", ""}}};
  // The image entry gets no rewriter.
  writePack(t / "p.zip", info, {{live, line}, {archived, line}, {"codex/generated_images/x/a.png", "png"}});
  const core::importPlan plan = core::planCodex(host, openPack(t / "p.zip", target, host).in);
  for (const std::string& key : {live, archived}) {
    const core::mappedKey m = plan.mapKey(key);
    EXPECT_EQ(m.key, key);
    EXPECT_EQ(rewrite(m, line), R"({"type":"session_meta","payload":{"cwd":")" + target + R"(/proj"}})");
  }
  EXPECT_EQ(plan.mapKey("codex/generated_images/x/a.png").rw, nullptr);
  EXPECT_FALSE(plan.skip(live));
  // Codex plans write no desktop records.
  EXPECT_TRUE(plan.metas.empty());

  // No old path anywhere: nothing to rewrite.
  writePack(t / "q.zip", core::packInfo{}, {{live, R"({"type":"x"})"}});
  EXPECT_EQ(core::planCodex(host, openPack(t / "q.zip", t / "other", host).in).mapKey(live).rw, nullptr);
}

TEST(GeneratedStoreTest, PlansTheRealProgramsPackIntoAnotherHome) {
  const std::string old = testing_support::generatedHome();
  if (old.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  TempDir t;
  const std::string pack = t / "claude.zip";
  auto done = testing_support::exportGenerated(old, "claude", pack);
  ASSERT_TRUE(done) << done.error().message();
  // A target deep enough that the project folder names are cut and hashed.
  const std::string target = t / std::string(180, 'd') + "/" + "迁移目标";
  const core::FakeHost host = testing_support::fakeHost(t / "home/other");
  const core::importPlan plan = core::planClaude(host, openPack(pack, target, host).in);
  std::set<std::string> folders;
  for (const testing_support::GeneratedSession& s : testing_support::generatedSessions("claude")) {
    const std::string folder = target + "/" + std::filesystem::path(s.cwd).filename().string();
    // Each session's folder must keep a distinct base name in the target. Otherwise two sessions
    // would share one new folder.
    ASSERT_TRUE(folders.insert(folder).second) << "two sessions share the folder name of " << s.cwd;
    const std::string key = "claude/projects/" + s.projectFolder + "/" + s.id + ".jsonl";
    const core::mappedKey m = plan.mapKey(key);
    const std::string project = projectOf(folder);
    // The project name must come out over 200 characters, as expected for this deep target.
    EXPECT_GT(project.size(), 200u) << s.label;
    EXPECT_EQ(m.key, "claude/projects/" + project + "/" + s.id + ".jsonl") << s.label;
    ASSERT_NE(m.rw, nullptr) << s.label;
    EXPECT_EQ(rewrite(m, fixtures::claudeLine(s.cwd + "/a.txt", s.id)),
              fixtures::claudeLine(folder + "/a.txt", s.id))
        << s.label;
  }
}

}  // namespace
