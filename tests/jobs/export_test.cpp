/*
 * Tests of the export job, which writes a store's conversations, the workspaces they ran in and
 * the files they wrote elsewhere into one zip pack led by a ferrylog.json manifest. ClaudeSetup
 * builds a fake home holding a "claude" store, desktop-app records and one project folder. Most
 * tests pass a request from it to core::Export and read the pack back two ways: through the core's
 * own ZipReader (contents, entryBytes) and through Python's zipfile (pythonNames), which also
 * checks every CRC. The command-line tests run the built program with only HOME set, and the last
 * tests check that ExportSizer predicts what a pack holds.
 */
#include "core/jobs/export.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/files.h"
#include "core/jobs/export_size.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// One assistant line of a transcript in which the Write tool writes path. When path lies outside
// every workspace, the export carries that file under external/, as external/~/notes/out.md in the
// first test.
std::string writeLine(const std::string& path) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":")" +
         path + R"(","content":"x"}}]}})";
}

// Names of a pack in archive order, as Python's zipfile reads them, after its CRC check.
std::vector<std::string> pythonNames(const std::string& pack) {
  std::string out;
  // The script asserts that testzip() returns None, so one bad CRC ends Python with a nonzero code
  // and the EXPECT_EQ below fails with the traceback text.
  const int rc =
      testing_support::runCommand({"python3", "-c",
                                   "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nbad=z.testzip()\n"
                                   "assert bad is None, bad\nprint('\\n'.join(z.namelist()))",
                                   pack},
                                  &out);
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> names;
  std::size_t start = 0;
  // Splits the output at each newline. Text after the last newline would be dropped, but print
  // ends with one, so the last name is kept too.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    names.push_back(out.substr(start, nl - start));
  }
  return names;
}

// The temporary files in a folder.
std::vector<std::string> tempFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Only the folder's direct entries are looked at, and only names ending in the temporary
    // suffix. Later tests show names like "pack.zip.<random>.tidewell-tmp".
    if (name.ends_with(".tidewell-tmp")) out.push_back(name);
  }
  return out;
}

// Bytes that Deflate cannot shrink.
std::string incompressible(std::size_t size) {
  std::string out(size, '\0');
  // The seed is fixed, so every run gets the same bytes. It must not be zero: shifts and xors of
  // zero stay zero, and every byte would then be zero and compress well.
  std::uint64_t x = 88172645463325252ULL;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Keeps the low eight bits of the state after each three-step stir.
    c = static_cast<char>(x);
  }
  return out;
}

// Every entry of the pack, manifest included, name -> uncompressed bytes, read with the core's own
// reader rather than Python's.
std::map<std::string, std::string> contents(const std::string& pack) {
  auto zip = core::ZipReader::open(pack, testing_support::testHost());
  EXPECT_TRUE(zip);
  std::map<std::string, std::string> out;
  for (const auto& e : (*zip)->entries()) {
    auto in = (*zip)->openEntry(e);
    EXPECT_TRUE(in);
    out[e.name] = *core::readAll(**in);
  }
  return out;
}

// A request for app's store in its default place below home.
core::exportRequest requestIn(const std::string& home, std::string app, std::string dest) {
  core::exportRequest r;
  r.app = std::move(app);
  // Both store roots go in whatever the app. r.app alone picks the store to export, as the claude
  // and codex tests that share these paths show.
  r.paths = {home + "/.claude", home + "/.codex"};
  r.dest = std::move(dest);
  return r;
}

// A home with one project, code/app. Conversation a works in app and writes notes/out.md outside
// it, b works in app/web, and gone is archived in the desktop records. Each test below counts on
// these exact contents.
struct ClaudeSetup {
  TempDir t;
  std::string home = t / "home/ana";
  core::FakeHost host = testing_support::fakeHost(home);
  core::Paths paths{home + "/.claude", home + "/.codex"};
  fixtures::ClaudeStore store{home + "/.claude"};
  fixtures::ClaudeAppRecords records{fixtures::linuxAppRoot(home)};
  std::string app = home + "/code/app";
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2), gone = fixtures::uuid(3);

  ClaudeSetup() {
    writeFile(app + "/main.py", "print('hi')\n");
    // A dependency folder: the export leaves it out and counts it once in SkippedDeps.
    writeFile(app + "/node_modules/dep/index.js", "x");
    writeFile(app + "/web/page.html", "<p>");
    // An empty folder, packed as its own entry "workspace/~/code/app/logs/" and counted among the
    // files.
    EXPECT_TRUE(core::makeDirs(app + "/logs"));
    // 24 bytes, which is the OutputBytes the first test expects for this single output.
    writeFile(home + "/notes/out.md", "written by the assistant");
    // The project folder name is fixed text. The cwd recorded for it in the manifest's Cwds comes
    // from the lines inside, which name s.app.
    store.transcript("-home-ana-code-app", a,
                     {fixtures::claudeLine(app, a, "build it"), writeLine(home + "/notes/out.md")});
    store.transcript("-home-ana-code-app", b, {fixtures::claudeLine(app + "/web", b, "the web part")});
    store.transcript("-home-ana-code-app", gone, {fixtures::claudeLine(app, gone, "archived one")});
    store.file("-home-ana-code-app/" + a + "/subagents/agent-1.jsonl", "{}\n");
    // A project-level file. It travels whenever any conversation of the project is exported.
    store.file("-home-ana-code-app/memory.md", "project notes");
    writeFile(home + "/.claude/file-history/" + a + "/abc@v1", "snapshot");
    // Left out of every pack, because the desktop record of gone marks it archived.
    writeFile(home + "/.claude/file-history/" + gone + "/abc@v1", "snapshot of a removed one");
    records.session("acct", "inner", {.cliSessionId = a, .cwd = app, .title = "A"});
    records.session("acct", "inner", {.cliSessionId = b, .cwd = app + "/web", .title = "B"});
    // Archived: never packed, even when picked by id. It is counted in Removed.
    records.session("acct", "inner", {.cliSessionId = gone, .cwd = app, .archived = true});
  }

  core::exportRequest request(std::string dest) const {
    core::exportRequest r;
    r.app = "claude";
    r.paths = paths;
    r.dest = std::move(dest);
    return r;
  }
};

TEST(ExportTest, ClaudePackHoldsWhatTheConversationsNeed) {
  ClaudeSetup s;
  // Each report is a pair (bytes done, bytes in all).
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  core::exportRequest r = s.request(s.t / "out/pack.zip");
  ASSERT_TRUE(core::makeDirs(s.t / "out"));
  r.progress = [&](std::int64_t d, std::int64_t total) { progress.emplace_back(d, total); };
  auto result = core::Export(r, s.host);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->SkippedDeps, 1);  // the app's node_modules

  // The manifest comes first, then names in byte order: "claude" < "external" < "workspace", and
  // "app-sessions" < "file-history" < "projects".
  const std::vector<std::string> want = {
      "ferrylog.json",
      "claude/app-sessions/acct/inner/local_" + s.a + ".json",
      "claude/app-sessions/acct/inner/local_" + s.b + ".json",
      "claude/file-history/" + s.a + "/abc@v1",
      "claude/projects/-home-ana-code-app/" + s.a + ".jsonl",  // "." sorts before "/"
      "claude/projects/-home-ana-code-app/" + s.a + "/subagents/agent-1.jsonl",
      "claude/projects/-home-ana-code-app/" + s.b + ".jsonl",
      "claude/projects/-home-ana-code-app/memory.md",
      "external/~/notes/out.md",
      "workspace/~/code/app/logs/",
      "workspace/~/code/app/main.py",
      "workspace/~/code/app/web/page.html",
  };
  EXPECT_EQ(pythonNames(r.dest), want);
  std::string unzip;
  // A second, independent reader tests the same archive.
  EXPECT_EQ(testing_support::runCommand({"unzip", "-tq", r.dest}, &unzip), 0) << unzip;

  const auto files = contents(r.dest);
  // value() throws when the manifest does not decode, which fails the test.
  const core::packInfo info = core::decodePackInfo(files.at("ferrylog.json")).value();
  EXPECT_EQ(info.App, "claude");
  EXPECT_EQ(info.Machine, "testbox");
  EXPECT_EQ(info.Home, s.home);
  // a and b. The archived gone is left out and counted in Removed.
  EXPECT_EQ(info.Sessions, 2);
  // The 12 names above minus the manifest. The empty logs/ folder entry counts as a file.
  EXPECT_EQ(info.Files, 11);
  EXPECT_EQ(info.Removed, 1);
  // b's cwd app/web lies inside app, so one workspace covers both conversations.
  EXPECT_EQ(info.Workspaces, std::vector<std::string>{s.app});
  EXPECT_EQ(info.Cwds.at("-home-ana-code-app"), s.app);
  EXPECT_EQ(files.at("external/~/notes/out.md"), "written by the assistant");

  EXPECT_EQ(result->Sessions, 2);
  EXPECT_EQ(result->Files, 11);
  EXPECT_EQ(result->Removed, 1);
  // The one workspace, s.app.
  EXPECT_EQ(result->Folders, 1);
  EXPECT_EQ(result->Outputs, 1);
  EXPECT_EQ(result->OutputBytes, 24);
  struct stat st {};
  ASSERT_EQ(stat(r.dest.c_str(), &st), 0);
  // Bytes is the pack's size on disk, not the sum of its entries.
  EXPECT_EQ(result->Bytes, st.st_size);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(progress.empty());
  // The last report ends at the manifest's Bytes, for both done and total, so progress reaches
  // exactly 100%.
  EXPECT_EQ(progress.back().first, info.Bytes);
  EXPECT_EQ(progress.back().second, info.Bytes);
}

TEST(ExportTest, PickedClaudeSessions) {
  ClaudeSetup s;
  core::exportRequest r = s.request(s.t / "b.zip");
  // gone is archived, so of these two picks only b is packed. Sessions and Removed below come to 1
  // each.
  r.ids = std::vector<std::string>{s.b, s.gone};
  auto result = core::Export(r, s.host);
  ASSERT_TRUE(result) << result.error().message();
  const auto files = contents(r.dest);
  EXPECT_TRUE(files.count("claude/projects/-home-ana-code-app/" + s.b + ".jsonl"));
  EXPECT_TRUE(files.count("claude/projects/-home-ana-code-app/memory.md"));  // its project is picked
  EXPECT_FALSE(files.count("claude/projects/-home-ana-code-app/" + s.a + ".jsonl"));
  EXPECT_FALSE(files.count("claude/file-history/" + s.a + "/abc@v1"));
  EXPECT_FALSE(files.count("claude/file-history/" + s.gone + "/abc@v1"));  // archived, even when picked
  // Only a wrote that file, and a is not picked.
  EXPECT_FALSE(files.count("external/~/notes/out.md"));
  EXPECT_EQ(result->Sessions, 1);
  EXPECT_EQ(result->Removed, 1);
  // The picked session worked in app/web: app/web is the workspace.
  EXPECT_TRUE(files.count("workspace/~/code/app/web/page.html"));
  EXPECT_FALSE(files.count("workspace/~/code/app/main.py"));

  r.dest = s.t / "none.zip";
  // An empty list picks nothing, which differs from no list (nullopt), which picks every
  // conversation. The export then refuses.
  r.ids = std::vector<std::string>{};
  auto empty = core::Export(r, s.host);
  ASSERT_FALSE(empty);
  // The refusal names the store folder searched.
  EXPECT_EQ(empty.error().message(), "没有找到聊天记录（" + s.paths.ClaudeDir + "）");
  // A refused export leaves neither the destination nor a temporary file behind.
  EXPECT_FALSE(core::fileExists(r.dest));
  EXPECT_TRUE(tempFilesIn(s.t.path()).empty());
}

TEST(ExportTest, DestinationIsReplacedOnlyBySuccess) {
  ClaudeSetup s;
  const std::string dest = s.t / "pack.zip";
  writeFile(dest, "the earlier pack");
  core::exportRequest r = s.request(dest);
  core::CancelToken cancel;
  r.cancel = &cancel;
  // Cancels at the first progress report, so the export stops partway through writing.
  r.progress = [&](std::int64_t, std::int64_t) { cancel.cancel(); };
  auto canceled = core::Export(r, s.host);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(core::ErrorKind::canceled));
  // The earlier file at the destination is untouched: only a finished pack replaces it.
  EXPECT_EQ(testing_support::readFile(dest), "the earlier pack");
  EXPECT_TRUE(tempFilesIn(s.t.path()).empty());

  r.cancel = nullptr;
  r.progress = nullptr;
  // The export does not create a missing parent folder. It fails there.
  r.dest = s.t / "missing-folder/pack.zip";
  EXPECT_FALSE(core::Export(r, s.host));

  r.dest = dest;
  // The same request now succeeds and replaces the earlier file.
  ASSERT_TRUE(core::Export(r, s.host));
  EXPECT_NE(testing_support::readFile(dest), "the earlier pack");
  EXPECT_TRUE(tempFilesIn(s.t.path()).empty());
}

TEST(ExportTest, FilesThatChangeWhileThePackIsWritten) {
  ClaudeSetup s;
  // Large enough to be streamed at its turn, after the first progress report.
  const std::string big(5 << 20, 'g');
  // The zz- prefix sorts these files after the rest of app, so they are streamed late.
  writeFile(s.app + "/zz-grows.log", big);
  writeFile(s.app + "/zz-vanishes.log", big);
  core::exportRequest r = s.request(s.t / "pack.zip");
  bool changed = false;
  // Changes the files only once, at the first report, which comes before these two are read.
  r.progress = [&](std::int64_t, std::int64_t) {
    if (changed) return;
    changed = true;
    // The file grows after the scan, but its entry below holds only the scanned 5 MiB.
    writeFile(s.app + "/zz-grows.log", big + "more bytes after the scan");
    // A file removed after the scan still gets its entry, with no bytes.
    std::remove((s.app + "/zz-vanishes.log").c_str());
  };
  auto result = core::Export(r, s.host);
  ASSERT_TRUE(result) << result.error().message();
  const auto files = contents(r.dest);
  EXPECT_EQ(files.at("workspace/~/code/app/zz-grows.log"), big);
  EXPECT_EQ(files.at("workspace/~/code/app/zz-vanishes.log"), "");
  // The 12 names of the first test plus the two .log files.
  EXPECT_EQ(pythonNames(r.dest).size(), 14u);
}

TEST(ExportTest, StoreEntriesAPackCannotCarryAreLeftOut) {
  TempDir t;
  const std::string home = t / "home/ana";
  const core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeStore store(home + "/.claude");
  const std::string kept = fixtures::uuid(1), linked = fixtures::uuid(2), pipe = fixtures::uuid(3);
  // The only regular transcript, and the only entry besides the manifest in this pack.
  store.transcript("-p", kept, {fixtures::claudeLine("/nowhere", kept)});
  // A link's recorded size is that of the link, not of what it names: packing it would cut
  // the conversation it points to; packs carry no links.
  const std::string elsewhere = t / "elsewhere.jsonl";
  writeFile(elsewhere, fixtures::claudeLine("/nowhere", linked, std::string(4000, 'x')) + "\n");
  // A link where a transcript would be: left out.
  ASSERT_EQ(symlink(elsewhere.c_str(), (store.projects() + "/-p/" + linked + ".jsonl").c_str()), 0);
  // A named pipe: left out too.
  ASSERT_EQ(mkfifo((store.projects() + "/-p/" + pipe + ".jsonl").c_str(), 0600), 0);
  // Names no pack entry may have: not UTF-8, or holding a "\".
  store.file("-p/bad\xff.jsonl", "{}\n");
  store.file("-p/back\\slash.jsonl", "{}\n");

  const core::exportRequest r = requestIn(home, "claude", t / "pack.zip");
  auto result = core::Export(r, host);
  ASSERT_TRUE(result) << result.error().message();
  // The link, the pipe and both badly named files are absent.
  const std::vector<std::string> want = {"ferrylog.json", "claude/projects/-p/" + kept + ".jsonl"};
  EXPECT_EQ(pythonNames(r.dest), want);
  EXPECT_EQ(result->Sessions, 1);
  EXPECT_EQ(result->Files, 1);
}

TEST(ExportTest, CodexChildrenFollowTheirParentAndTheIndexIsFiltered) {
  TempDir t;
  const std::string home = t / "home/ana";
  const core::FakeHost host = testing_support::fakeHost(home);
  fixtures::CodexStore store(home + "/.codex");
  // Skipped where the fixture cannot create the database.
  if (!store.createDatabase()) GTEST_SKIP() << "needs the shared state database";
  const std::string top = fixtures::threadId(1), child = fixtures::threadId(2), other = fixtures::threadId(3),
                    archived = fixtures::threadId(4);
  writeFile(home + "/work/app/src/a.py", "a");
  writeFile(home + "/work/other/b.py", "b");
  std::map<std::string, std::string> rollouts;
  for (const auto& [id, cwd] : std::vector<std::pair<std::string, std::string>>{{top, home + "/work/app"},
                                                                                {child, home + "/work/app"},
                                                                                {other, home + "/work/other"},
                                                                                {archived, home}}) {
    // Each thread gets a rollout file and a database row. Only archived is marked archived, and
    // only the child's rollout is added with the flag set.
    rollouts[id] = store.addRollout(id, fixtures::sessionMetaLine(id, cwd) + "\n", id == child);
    store.addThread({.id = id, .cwd = cwd, .archived = id == archived, .rolloutPath = rollouts[id]});
  }
  // Makes child a spawned thread of top, so picking top also takes child, with its rollout and its
  // generated image.
  store.addSpawnEdge(child, top);
  store.conversationFile("generated_images", child, "img.png", "png");
  store.conversationFile("generated_images", other, "img.png", "png");
  // Three index lines, the last with no newline. The packed index keeps top's and child's lines,
  // in this order and byte for byte, and drops other's.
  store.writeIndex(
      "{\"id\":\"" + top + "\",\"thread_name\":\"Top\",\"updated_at\":\"2025-01-01T00:00:00Z\"}\n" +
      "{\"id\":\"" + other + "\",\"thread_name\":\"Other\",\"updated_at\":\"2025-01-01T00:00:00Z\"}\n" +
      "{\"id\":\"" + child + "\",\"thread_name\":\"Child\",\"updated_at\":\"2025-01-01T00:00:00Z\"}");

  core::exportRequest r;
  r.app = "codex";
  r.paths = {home + "/.claude", home + "/.codex"};
  r.dest = t / "codex.zip";
  // Only the parent is picked.
  r.ids = std::vector<std::string>{top};
  auto result = core::Export(r, host);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->SkippedDeps, 0);  // no dependency folder in these projects
  const auto files = contents(r.dest);
  std::size_t rolloutEntries = 0;
  for (const auto& [name, data] : files) rolloutEntries += name.find("/rollout-") != std::string::npos;
  // top's and child's rollouts.
  EXPECT_EQ(rolloutEntries, 2u);
  EXPECT_TRUE(files.count("codex/generated_images/" + child + "/img.png"));
  EXPECT_FALSE(files.count("codex/generated_images/" + other + "/img.png"));
  EXPECT_TRUE(files.count("workspace/~/work/app/src/a.py"));
  EXPECT_FALSE(files.count("workspace/~/work/other/b.py"));
  EXPECT_EQ(files.at("codex/session_index.jsonl"),
            "{\"id\":\"" + top + "\",\"thread_name\":\"Top\",\"updated_at\":\"2025-01-01T00:00:00Z\"}\n" +
                "{\"id\":\"" + child +
                "\",\"thread_name\":\"Child\",\"updated_at\":\"2025-01-01T00:00:00Z\"}");
  const core::packInfo info = core::decodePackInfo(files.at("ferrylog.json")).value();
  EXPECT_EQ(info.Sessions, 2);  // the child thread counts in the pack
  // One place, keyed by the picked top-level thread.
  EXPECT_EQ(info.CodexPlaces.size(), 1u);
  EXPECT_EQ(info.CodexPlaces.at(top).Kind, "project");
  // Counted although the archived thread was not picked.
  EXPECT_EQ(info.Removed, 1);      // the archived thread
  EXPECT_EQ(result->Sessions, 1);  // the window counts top-level threads
  // Only work/app: other's folder is not carried.
  EXPECT_EQ(info.Workspaces, std::vector<std::string>{home + "/work/app"});
}

}  // namespace

namespace {

TEST(GeneratedStoreTest, ExportsWhatTheRealProgramsLeft) {
  const std::string home = testing_support::generatedHome();
  // An empty result means no generated store is set up here.
  if (home.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  const core::FakeHost host = testing_support::fakeHost(home);
  TempDir out;
  for (const std::string app : {"claude", "codex"}) {
    core::exportRequest r;
    r.app = app;
    // The store roots the host gives by default, below the generated home.
    r.paths = core::DefaultPaths(host);
    r.dest = out / (app + ".zip");
    auto result = core::Export(r, host);
    ASSERT_TRUE(result) << result.error().message();
    const auto names = pythonNames(r.dest);
    const std::set<std::string> packed(names.begin(), names.end());
    const core::packInfo info = core::decodePackInfo(contents(r.dest).at("ferrylog.json")).value();
    const std::set<std::string> workspaces(info.Workspaces.begin(), info.Workspaces.end());
    const auto sessions = testing_support::generatedSessions(app);
    for (const testing_support::GeneratedSession& s : sessions) {
      EXPECT_TRUE(workspaces.count(s.cwd)) << s.label;
      for (const std::string& abs : s.files) {
        // Every file of the session travels under its key: transcripts, sub-agents, snapshots.
        const std::string store = app == "claude" ? home + "/.claude/" : home + "/.codex/";
        ASSERT_EQ(abs.rfind(store, 0), 0u) << abs;
        EXPECT_TRUE(packed.count(app + "/" + abs.substr(store.size()))) << abs;
      }
    }
    EXPECT_EQ(result->Sessions, static_cast<std::int64_t>(sessions.size()));
    // One workspace for each generated session.
    EXPECT_EQ(info.Workspaces.size(), sessions.size());
    if (app == "claude") {
      EXPECT_TRUE(packed.count("external/~/Documents/calc-notes.md"));
      EXPECT_EQ(result->Outputs, 1);
      // A workspace outside home is packed under workspace/_ followed by its absolute path. One
      // below home goes under workspace/~.
      EXPECT_TRUE(packed.count("workspace/_/srv/mika/api-server/app.py"));
    } else {
      EXPECT_TRUE(packed.count("codex/session_index.jsonl"));
      EXPECT_EQ(info.CodexPlaces.size(), sessions.size());
    }
  }
}

}  // namespace

namespace {

TEST(ExportCommandTest, WritesThePackAndReportsIt) {
  ClaudeSetup s;
  const std::vector<std::string> env = {"HOME=" + s.home};
  std::string out;
  // "-o mine" has no .zip suffix, so the pack is written to mine.zip, as the path in the JSON
  // shows.
  ASSERT_EQ(testing_support::runCommand(
                {FERRYLOG_CLI, "export", "--app", "claude", "-o", s.t / "mine", "--json"}, &out, env),
            0)
      << out;
  const auto result = core::parseJson(out);
  ASSERT_TRUE(result) << out;
  EXPECT_EQ((*result)["path"], s.t / "mine.zip");
  EXPECT_EQ((*result)["sessions"], 2);
  EXPECT_EQ((*result)["removed"], 1);
  EXPECT_TRUE((*result)["createdDirs"].is_null());
  // The JSON result has exactly 26 keys.
  EXPECT_EQ(result->size(), 26u);
  EXPECT_TRUE(core::fileExists(s.t / "mine.zip"));

  // "one.ZIP" already ends in the suffix, compared without case, so it is kept as given.
  ASSERT_EQ(testing_support::runCommand(
                {FERRYLOG_CLI, "export", "--app", "claude", "--ids", s.a, "-o", s.t / "one.ZIP"}, &out, env),
            0);
  EXPECT_NE(out.find("导出完成：" + s.t / "one.ZIP"), std::string::npos) << out;
  // The plain output also reports the one archived conversation left out.
  EXPECT_NE(out.find("1 个你已经移除的对话没有打包。"), std::string::npos) << out;

  // The home holds no codex store: exit 1, and no file is written.
  EXPECT_EQ(
      testing_support::runCommand({FERRYLOG_CLI, "export", "--app", "codex", "-o", s.t / "c.zip"}, &out, env),
      1);
  EXPECT_FALSE(core::fileExists(s.t / "c.zip"));
  // No --app and no output: exit 2.
  EXPECT_EQ(testing_support::runCommand({FERRYLOG_CLI, "export"}, &out, env), 2);
}

}  // namespace

namespace {

// Ctrl-C while the pack is written: the half-written pack goes, an earlier one stays.
TEST(ExportCommandTest, InterruptRemovesTheHalfWrittenPack) {
  ClaudeSetup s;
  // 96 MiB that Deflate must still work through, long enough for a signal to land mid-write.
  writeFile(s.app + "/noise.txt", incompressible(96 << 20));  // deflated all the same: takes a while
  const std::string dest = s.t / "pack.zip";
  writeFile(dest, "earlier pack");

  pid_t pid = 0;
  const std::string home = "HOME=" + s.home;
  std::vector<char*> argv = {const_cast<char*>(FERRYLOG_CLI),
                             const_cast<char*>("export"),
                             const_cast<char*>("--app"),
                             const_cast<char*>("claude"),
                             const_cast<char*>("-o"),
                             const_cast<char*>(dest.c_str()),
                             nullptr};
  // The child sees HOME and nothing else.
  std::vector<char*> envp = {const_cast<char*>(home.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&pid, FERRYLOG_CLI, nullptr, nullptr, argv.data(), envp.data()), 0);
  // Polls every 10 ms, up to 3000 times (30 s), until the export's temporary file appears.
  for (int i = 0; i < 3000 && tempFilesIn(s.t.path()).empty(); ++i) usleep(10000);
  ASSERT_FALSE(tempFilesIn(s.t.path()).empty()) << "the export never started writing";
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 128 + SIGINT's number 2: the program exits as a shell reports a death by Ctrl-C.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(tempFilesIn(s.t.path()).empty());
  EXPECT_EQ(testing_support::readFile(dest), "earlier pack");
}

}  // namespace

namespace {

// The disk fills up while the pack is written (a file-size limit stands in for it, with
// SIGXFSZ ignored so that the write fails instead of killing the program; an ignored signal
// stays ignored across exec): the export fails, the half-written pack goes and an earlier one
// stays.
TEST(ExportCommandTest, NoSpaceLeftRemovesTheHalfWrittenPack) {
  ClaudeSetup s;
  // 4 MiB that cannot shrink, more than the file-size limit allows.
  writeFile(s.app + "/noise.png", incompressible(4 << 20));
  const std::string dest = s.t / "pack.zip";
  writeFile(dest, "earlier pack");
  std::string out;
  // 2048 blocks: 1 MiB or 2 MiB, as the shell counts them.
  const int rc = testing_support::runCommand(
      {"sh", "-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" export --app claude -o \"$1\" 2>&1",
       FERRYLOG_CLI, dest},
      &out, {"HOME=" + s.home});
  // The failure comes from the export itself, which exits 1, not from a signal.
  EXPECT_EQ(rc, 1) << out;
  // The error names the temporary file, whose name starts with the destination followed by ".".
  EXPECT_NE(out.find(dest + "."), std::string::npos) << out;
  EXPECT_TRUE(tempFilesIn(s.t.path()).empty());
  EXPECT_EQ(testing_support::readFile(dest), "earlier pack");
}

}  // namespace

namespace {

// Two exports to one destination at once (two terminals, or the window and the command line)
// each write a temporary pack of their own: both succeed and the destination is one whole
// pack. A link left where the old fixed temporary name was is not written through.
TEST(ExportTest, ConcurrentExportsToOneDestinationEachWriteTheirOwn) {
  ClaudeSetup s;
  // 6 MiB of noise keeps each run writing long enough for the two to overlap.
  writeFile(s.app + "/noise.bin", incompressible(6 << 20));
  const std::string dest = s.t / "out/pack.zip";
  ASSERT_TRUE(core::makeDirs(s.t / "out"));
  writeFile(s.t / "victim", "not a pack");
  // A link to victim under the fixed temporary name. Neither run may write through it.
  ASSERT_EQ(symlink((s.t / "victim").c_str(), (dest + ".tidewell-tmp").c_str()), 0);

  std::vector<std::string> seen;
  std::mutex mu;
  // Both results start as errors, so a thread that never assigns its result fails the test.
  core::Result<core::JobResult> first = core::unexpected(core::Error("not run"));
  core::Result<core::JobResult> second = first;
  const auto run = [&](core::Result<core::JobResult>& out) {
    core::exportRequest r = s.request(dest);
    r.progress = [&](std::int64_t, std::int64_t) {
      std::lock_guard lock(mu);
      // Snapshots the temporary names under the lock, since both threads report into seen.
      for (std::string& name : tempFilesIn(s.t / "out")) seen.push_back(std::move(name));
    };
    out = core::Export(r, s.host);
  };
  std::thread a(run, std::ref(first)), b(run, std::ref(second));
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  // The 12 names of the first test plus noise.bin.
  EXPECT_EQ(pythonNames(dest).size(), 13u);
  EXPECT_EQ(testing_support::readFile(s.t / "victim"), "not a pack");
  const std::set<std::string> names(seen.begin(), seen.end());
  EXPECT_GE(names.size(), 3u);  // the link and one of each run's own
  for (const std::string& name : names) EXPECT_TRUE(name.starts_with("pack.zip.")) << name;
  // After both runs only the planted link remains: each run removed or renamed its own file.
  EXPECT_EQ(tempFilesIn(s.t / "out"), std::vector<std::string>{"pack.zip.tidewell-tmp"});
  struct stat st {};
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The pack lands in the project folder it packs (the default name in the current folder):
// neither that pack, nor an earlier one under a default name, nor a half-written one goes
// into the next pack, whatever the spelling of the destination.
TEST(ExportTest, PacksOfThisProgramAreNeverPacked) {
  ClaudeSetup s;
  // Names in the program's own default-name pattern, one per app and one in a subfolder. They are
  // never packed.
  writeFile(s.app + "/Claude-聊天记录-box-20250314-0930.zip", "an earlier pack");
  writeFile(s.app + "/web/ChatGPT-Codex-聊天记录-my host-20241231-2359.zip", "another");
  // A half-written pack of this program: never packed.
  writeFile(s.app + "/pack.zip.Ab12Cd.tidewell-tmp", "half-written");
  writeFile(s.app + "/data.zip", "the project's own archive");
  // Lacks part of the default pattern, so it is an ordinary project file and is packed.
  writeFile(s.app + "/Claude-聊天记录-notes.zip", "not a name this program gives");
  // The second spelling of the destination goes through this link and names the same file.
  ASSERT_EQ(symlink(s.app.c_str(), (s.t / "via-link").c_str()), 0);
  for (const std::string& dest : {s.app + "/pack.zip", s.t / "via-link/pack.zip"}) {
    SCOPED_TRACE(dest);
    core::exportRequest r = s.request(dest);
    for (int run = 0; run < 2; ++run) {  // the second finds the first at the destination
      auto result = core::Export(r, s.host);
      ASSERT_TRUE(result) << result.error().message();
      const auto files = contents(s.app + "/pack.zip");
      EXPECT_FALSE(files.count("workspace/~/code/app/pack.zip"));
      EXPECT_FALSE(files.count("workspace/~/code/app/Claude-聊天记录-box-20250314-0930.zip"));
      EXPECT_FALSE(files.count("workspace/~/code/app/web/ChatGPT-Codex-聊天记录-my host-20241231-2359.zip"));
      EXPECT_FALSE(files.count("workspace/~/code/app/pack.zip.Ab12Cd.tidewell-tmp"));
      EXPECT_TRUE(files.count("workspace/~/code/app/data.zip"));
      EXPECT_TRUE(files.count("workspace/~/code/app/Claude-聊天记录-notes.zip"));
      // The second run skips one more: the pack the first run left at the destination.
      EXPECT_EQ(result->SkippedPacks, run == 0 ? 2 : 3);
      // The 11 files of ClaudeSetup plus data.zip and the oddly named zip.
      EXPECT_EQ(result->Files, 13);
    }
    // Removed so the next spelling starts from the same folder.
    std::remove((s.app + "/pack.zip").c_str());
  }
}

// Lowers, in the calling thread and the threads it starts, the capabilities that let root
// read and list whatever the file modes say, so that a file of mode 0 is unreadable to the
// test as it is to an ordinary user; raises them again at the end.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    // Saves both 32-bit words of the thread's capability sets. If the call fails, nothing is
    // lowered.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32, so they live in word 0. Only the effective set is
    // cleared, so the destructor can raise them again from the permitted set.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutFileOverride() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  // Pid 0 means the calling thread, and version 3 means two data words.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// Files that cannot be opened (another user's, mode 0) are left out and named, never packed
// as empty entries; a transcript that cannot be read keeps its workspace; a workspace of
// which nothing can be read is not reported as carried.
TEST(ExportTest, UnreadableFilesAreLeftOutAndNamed) {
  ClaudeSetup s;
  const std::string closed = s.home + "/code/closed";
  writeFile(closed + "/secret.txt", "x");
  // c's transcript is readable, but its cwd, closed, is made unlistable below.
  const std::string c = fixtures::uuid(4);
  s.records.session("acct", "inner", {.cliSessionId = c, .cwd = closed, .title = "C"});
  s.store.transcript("-home-ana-code-closed", c, {fixtures::claudeLine(closed, c, "in a closed folder")});
  // The only transcript of its project folder: its workspace comes from the desktop app's record.
  const std::string other = s.home + "/code/other", d = fixtures::uuid(5);
  writeFile(other + "/notes.txt", "n");
  s.records.session("acct", "inner", {.cliSessionId = d, .cwd = other, .title = "D"});
  const std::string transcriptD =
      s.store.transcript("-home-ana-code-other", d, {fixtures::claudeLine(other, d, "unreadable")});
  const std::string transcriptB = s.store.projects() + "/-home-ana-code-app/" + s.b + ".jsonl";
  // Mode 0 on a workspace file, on two transcripts and on the folder closed itself.
  for (const std::string& path : {s.app + "/main.py", transcriptB, transcriptD, closed})
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

  core::exportRequest r = s.request(s.t / "pack.zip");
  std::vector<std::string> named;
  // Called once for each file that cannot be opened, with the open error.
  r.unreadable = [&](const std::string& path, const core::Error& why) {
    named.push_back(path);
    EXPECT_NE(why.message().find("Permission denied"), std::string::npos) << why.message();
  };
  core::Result<core::JobResult> result = core::unexpected(core::Error("not run"));
  {
    // The capabilities are lowered only around the export, so the test's own reads of the pack
    // stay unaffected.
    const WithoutFileOverride guard;
    result = core::Export(r, s.host);
  }
  ::chmod(closed.c_str(), 0755);
  ASSERT_TRUE(result) << result.error().message();
  const auto files = contents(r.dest);
  EXPECT_FALSE(files.count("workspace/~/code/app/main.py"));
  EXPECT_FALSE(files.count("claude/projects/-home-ana-code-app/" + s.b + ".jsonl"));
  // app keeps its readable files, although main.py is out.
  EXPECT_TRUE(files.count("workspace/~/code/app/web/page.html"));
  EXPECT_TRUE(files.count("claude/projects/-home-ana-code-closed/" + c + ".jsonl"));
  // other is carried although d's transcript is unreadable: the desktop record gives its cwd.
  EXPECT_TRUE(files.count("workspace/~/code/other/notes.txt"));
  std::sort(named.begin(), named.end());
  // The unlistable folder itself is not named, only the three files that could not be opened.
  std::vector<std::string> want = {s.app + "/main.py", transcriptB, transcriptD};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(named, want);
  EXPECT_EQ(result->Unreadable, 3);
  // a and c. The transcripts of b and d could not be read.
  EXPECT_EQ(result->Sessions, 2);
  const core::packInfo info = core::decodePackInfo(files.at("ferrylog.json")).value();
  EXPECT_EQ(info.Workspaces, (std::vector<std::string>{s.app, other}));  // not the closed folder
  EXPECT_EQ(result->Folders, 2);
  // Every entry but the manifest counts as a file.
  EXPECT_EQ(static_cast<std::int64_t>(files.size()) - 1, result->Files);
}

// The command names each file it left out on standard error and counts them in its result.
TEST(ExportCommandTest, NamesUnreadableFiles) {
  ClaudeSetup s;
  ASSERT_EQ(::chmod((s.app + "/main.py").c_str(), 0), 0);
  std::vector<std::string> argv = {FERRYLOG_CLI, "export",         "--app", "claude",
                                   "-o",         s.t / "pack.zip", "--json"};
  // Root reads whatever the modes say unless it gives that power up (util-linux's setpriv).
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
  std::string command;
  // Quotes each argument as a positional parameter, so no path is split or expanded. Seven
  // arguments give "${1}" through "${7}".
  for (std::size_t i = 0; i < argv.size(); ++i) command += " \"${" + std::to_string(i + 1) + "}\"";
  // The trailing "sh" becomes $0, so the first argument lands in ${1}.
  std::vector<std::string> sh = {"sh", "-c", "exec" + command + " 2>&1", "sh"};
  sh.insert(sh.end(), argv.begin(), argv.end());
  std::string out;
  ASSERT_EQ(testing_support::runCommand(sh, &out, {"HOME=" + s.home}), 0) << out;
  EXPECT_NE(out.find("ferrylog-cli: 无法读取，没有打包：" + s.app + "/main.py\n"), std::string::npos) << out;
  // Standard error is merged in and comes first, so the JSON is taken from the first '{'.
  const auto json = core::parseJson(out.substr(out.find('{')));
  ASSERT_TRUE(json) << out;
  EXPECT_EQ((*json)["unreadable"], 1);
}

}  // namespace

namespace {

// Without a readable Codex sidebar nothing says which threads the app shows; a picked set
// still means exactly those threads, their index lines and their own folders. Without one,
// the whole store goes.
TEST(ExportTest, CodexWithoutSidebarKeepsExactlyThePickedThreads) {
  TempDir t;
  const std::string home = t / "home/ana";
  const core::FakeHost host = testing_support::fakeHost(home);
  fixtures::CodexStore store(home + "/.codex");  // no state database: the sidebar cannot be read
  std::string index;
  std::vector<std::string> ids;
  for (unsigned n = 1; n <= 3; ++n) {
    const std::string id = fixtures::threadId(n);
    ids.push_back(id);
    // Three threads, all in home/w, each with an attachment and an index line. Only thread 2's
    // rollout is added with the flag set.
    store.addRollout(id, fixtures::sessionMetaLine(id, home + "/w") + "\n", n == 2);
    store.conversationFile("attachments", id, "a.txt", "attached");
    index += "{\"id\":\"" + id + "\",\"thread_name\":\"T\",\"updated_at\":\"2025-01-01T00:00:00Z\"}\n";
  }
  store.writeIndex(index);

  struct Case {
    std::optional<std::vector<std::string>> picked;
    std::size_t rollouts;
    std::size_t indexLines;
    std::size_t attachments;
  };
  for (const Case& c :
       {Case{std::vector<std::string>{ids[0], ids[1]}, 2, 2, 2}, Case{std::nullopt, 3, 3, 0}}) {
    core::exportRequest r = requestIn(home, "codex", t / "codex.zip");
    r.ids = c.picked;
    auto result = core::Export(r, host);
    ASSERT_TRUE(result) << result.error().message();
    const auto files = contents(r.dest);
    std::size_t rollouts = 0, attachments = 0;
    for (const auto& [name, data] : files) {
      // Empty for any entry that is not a rollout.
      const std::string id = core::sessionID("codex", name);
      rollouts += !id.empty();
      attachments += name.starts_with("codex/attachments/");
      if (c.picked && !id.empty()) {
        EXPECT_NE(std::find(c.picked->begin(), c.picked->end(), id), c.picked->end()) << id;
      }
    }
    EXPECT_EQ(rollouts, c.rollouts);
    EXPECT_EQ(attachments, c.attachments);
    const std::string& packedIndex = files.at("codex/session_index.jsonl");
    // Each packed index line ends in a newline, so newlines count lines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(packedIndex.begin(), packedIndex.end(), '\n')),
              c.indexLines);
    // The third thread's line is missing exactly when a pick was given.
    EXPECT_EQ(packedIndex.find(ids[2]) == std::string::npos, c.picked.has_value());
  }
}

// Files a Claude sub-agent wrote outside the workspaces travel like those of the conversation.
TEST(ExportTest, SubagentTranscriptsAreSearchedForOutputs) {
  ClaudeSetup s;
  writeFile(s.home + "/Desktop/by-agent.md", "the sub-agent's report");
  // Below a/subagents, so this agent's writes are searched for outputs.
  s.store.file("-home-ana-code-app/" + s.a + "/subagents/agent-2.jsonl",
               writeLine(s.home + "/Desktop/by-agent.md") + "\n");
  // Not a sub-agent transcript: a file of the session's folder that merely looks like one.
  writeFile(s.home + "/Desktop/not-an-agent.md", "x");
  // In another subfolder of the session, so its lines are not searched.
  s.store.file("-home-ana-code-app/" + s.a + "/other/x.jsonl",
               writeLine(s.home + "/Desktop/not-an-agent.md") + "\n");
  core::exportRequest r = s.request(s.t / "pack.zip");
  auto result = core::Export(r, s.host);
  ASSERT_TRUE(result) << result.error().message();
  const auto files = contents(r.dest);
  EXPECT_EQ(files.at("external/~/Desktop/by-agent.md"), "the sub-agent's report");
  EXPECT_FALSE(files.count("external/~/Desktop/not-an-agent.md"));
  // a's notes/out.md plus the sub-agent's by-agent.md.
  EXPECT_EQ(result->Outputs, 2);
}

// Big folders moved to another disk and left as links: the store's own folders and a
// workspace's own folder are followed; links inside them never are.
TEST(ExportTest, StoreFoldersAndWorkspacesThatAreLinksAreFollowed) {
  TempDir t;
  const std::string home = t / "home/ana", disk = t / "disk";
  const core::FakeHost host = testing_support::fakeHost(home);
  const std::string id = fixtures::uuid(1), app = home + "/code/app";
  // The store's real folders live on the other disk. home/.claude gets links to them.
  fixtures::ClaudeStore store(disk + "/claude");  // the real folders, on the other disk
  store.transcript("-home-ana-code-app", id, {fixtures::claudeLine(app, id)});
  writeFile(disk + "/claude/file-history/" + id + "/abc@v1", "snapshot");
  writeFile(disk + "/app/main.py", "print()");
  writeFile(disk + "/elsewhere/secret.txt", "never followed");
  ASSERT_TRUE(core::makeDirs(home + "/.claude") && core::makeDirs(home + "/code"));
  // The store's projects and file-history folders, and the workspace itself, are links, so they
  // are followed. The link to elsewhere inside app, and the link inside projects, are links within
  // followed folders, so they are not.
  for (const auto& [target, link] : std::vector<std::pair<std::string, std::string>>{
           {disk + "/claude/projects", home + "/.claude/projects"},
           {disk + "/claude/file-history", home + "/.claude/file-history"},
           {disk + "/app", app},
           {disk + "/elsewhere", disk + "/app/elsewhere"},
           {disk + "/elsewhere/secret.txt", disk + "/claude/projects/-home-ana-code-app/linked.jsonl"}}) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }

  const core::exportRequest r = requestIn(home, "claude", t / "pack.zip");
  auto result = core::Export(r, host);
  ASSERT_TRUE(result) << result.error().message();
  // Neither secret.txt nor linked.jsonl is among the packed entries.
  const std::vector<std::string> want = {"ferrylog.json", "claude/file-history/" + id + "/abc@v1",
                                         "claude/projects/-home-ana-code-app/" + id + ".jsonl",
                                         "workspace/~/code/app/main.py"};
  EXPECT_EQ(pythonNames(r.dest), want);
  EXPECT_EQ(result->Folders, 1);
  EXPECT_EQ(result->Sessions, 1);
}

// The bytes the entries of a pack hold uncompressed, its manifest aside.
std::int64_t entryBytes(const std::string& pack) {
  // Adds the uncompressed sizes of all entries but the manifest. A folder entry adds 0.
  auto zip = core::ZipReader::open(pack, testing_support::testHost());
  EXPECT_TRUE(zip);
  std::int64_t bytes = 0;
  for (const auto& e : (*zip)->entries()) {
    if (e.name != "ferrylog.json") bytes += static_cast<std::int64_t>(e.size);
  }
  return bytes;
}

// The size shown before an export is what the pack of that selection holds, whichever
// selections were counted before it with the same sizer.
TEST(ExportSizeTest, SizeOfASelectionIsWhatItsPackHolds) {
  ClaudeSetup s;
  core::ExportSizer sizer("claude", s.paths, s.host);
  using Ids = std::optional<std::vector<std::string>>;
  // All conversations, then b alone, then a alone, then none, asked in this order of one sizer so
  // that earlier counts could affect later ones.
  const std::vector<Ids> selections = {std::nullopt, std::vector<std::string>{s.b},
                                       std::vector<std::string>{s.a}, std::vector<std::string>{}};
  for (std::size_t i = 0; i < selections.size(); ++i) {
    SCOPED_TRACE(i);
    const auto counted = sizer.bytes(selections[i], nullptr);
    ASSERT_TRUE(counted) << counted.error().message();
    core::exportRequest r = s.request(s.t / ("pack" + std::to_string(i) + ".zip"));
    r.ids = selections[i];
    const auto packed = core::Export(r, s.host);
    // The empty selection makes Export fail, so the sizer must count 0 for it.
    EXPECT_EQ(*counted, packed ? entryBytes(r.dest) : 0);
  }
}

// A sizer walks each project folder once: a file added afterwards is not counted by it, only
// by a new one.
TEST(ExportSizeTest, ProjectFoldersAreWalkedOnce) {
  ClaudeSetup s;
  core::ExportSizer sizer("claude", s.paths, s.host);
  const std::int64_t before = sizer.bytes(std::nullopt, nullptr).value();
  // Five bytes added after the first count.
  writeFile(s.app + "/later.txt", "12345");
  EXPECT_EQ(sizer.bytes(std::nullopt, nullptr).value(), before);
  // A new sizer walks the folder afresh and sees the five bytes.
  EXPECT_EQ(core::ExportSizer("claude", s.paths, s.host).bytes(std::nullopt, nullptr).value(), before + 5);
}

}  // namespace
