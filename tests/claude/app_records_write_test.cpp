// Writing the desktop application's records of imported conversations: which account folder
// takes them, what a written record holds, and what is never written or never replaced.
#include "core/claude/app_records_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "core/base/files.h"
#include "fixtures/claude_store.h"
#include "support.h"

namespace {

using testing_support::TempDir;

struct Desktop {
  TempDir t;
  std::string home = t / "home/bo";
  core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeAppRecords app{fixtures::linuxAppRoot(home)};

  // An empty record folder with the given time (seconds).
  std::string folder(const std::string& account, const std::string& inner, std::int64_t seconds) {
    const std::string dir = app.folder(account, inner);
    std::filesystem::create_directories(dir);
    testing_support::setMtime(dir, seconds * 1000000000LL);
    return dir;
  }
};

core::claudeMetaImport record(const std::string& sid, const std::string& localId, const std::string& cwd) {
  core::claudeMetaImport m;
  m.rel = "old-acct/old-inner";
  m.sid = sid;
  m.cwd = cwd;
  m.obj = {{"sessionId", localId}, {"cliSessionId", sid}, {"cwd", "/home/ana/app"}, {"title", "T"}};
  return m;
}

TEST(ClaudeActiveDirTest, SignedInAccountThenNewestThenThePacksInnerFolder) {
  {
    // config.json names the account in another letter case: its folder wins over a newer one.
    Desktop d;
    const std::string mine = d.folder("ACCT-1", "x", 100);
    d.folder("other", "x", 900);
    d.app.config({{"lastKnownAccountUuid", "acct-1"}});
    EXPECT_EQ(core::claudeActiveDir(d.host, "a/x"), mine);
  }
  {
    // No config.json: the newest, a record file counting for its folder.
    Desktop d;
    const std::string older = d.folder("a", "x", 500);
    const std::string withRecord = d.folder("b", "y", 100);
    testing_support::setMtime(d.app.session("b", "y", {.cliSessionId = fixtures::uuid(9), .cwd = "/w"}),
                              800 * 1000000000LL);
    testing_support::setMtime(withRecord, 100 * 1000000000LL);
    EXPECT_EQ(core::claudeActiveDir(d.host, ""), withRecord);
    (void)older;
  }
  {
    // Equal times: the folder named like the pack's inner folder.
    Desktop d;
    d.folder("a", "first", 300);
    const std::string same = d.folder("a", "inner", 300);
    d.folder("a", "zz", 300);
    EXPECT_EQ(core::claudeActiveDir(d.host, "old/inner"), same);
    EXPECT_EQ(core::claudeActiveDir(d.host, "old/none"), d.app.folder("a", "first"));
  }
  {
    // The named account has no folder: never another account's.
    Desktop d;
    d.folder("other", "x", 100);
    d.app.config({{"lastKnownAccountUuid", "acct-1"}});
    EXPECT_EQ(core::claudeActiveDir(d.host, "a/x"), "");
  }
}

TEST(ClaudeMetaForTest, PathsMovedWorkingFolderSetLiveStateDropped) {
  core::claudeMetaImport m = record(fixtures::uuid(1), "local_1", "/t/app");
  m.obj["originCwd"] = "/home/ana/app";
  m.obj["folderPlace"] = {{"cwd", "/home/ana/app"}, {"realPath", "/home/ana/app"}, {"kind", "k"}};
  m.obj["notes"] = "see /home/ana/app/README.md & more";
  m.obj["turnOpenAt"] = 5;
  m.obj["queryCrashes"] = 1;
  m.obj["terminalClaudeTabOrdinal"] = 2;
  m.rw = [](std::string_view line) {
    std::string s(line);
    for (std::size_t at; (at = s.find("/home/ana/app")) != std::string::npos;) s.replace(at, 13, "/t/app");
    return s;
  };
  const auto text = core::claudeMetaFor(m);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(
      *text,
      R"({"cliSessionId":")" + fixtures::uuid(1) +
          R"(","cwd":"/t/app","folderPlace":{"cwd":"/t/app","kind":"k","realPath":"/t/app"},)"
          R"("notes":"see /t/app/README.md \u0026 more","originCwd":"/t/app","sessionId":"local_1","title":"T"})");

  // A record without "cwd" gains one and one without "originCwd" gains none; a rewrite that
  // breaks the JSON is not used.
  core::claudeMetaImport bare;
  bare.cwd = "/t/x";
  bare.obj = {{"sessionId", "local_2"}};
  bare.rw = [](std::string_view) { return std::string("not json"); };
  EXPECT_EQ(core::claudeMetaFor(bare).value(), R"({"cwd":"/t/x","sessionId":"local_2"})");
}

TEST(WriteClaudeMetaTest, WritesNewRecordsOnceAndNeverReplacesOrRevives) {
  Desktop d;
  const std::string dir = d.folder("acct", "inner", 100);
  d.app.config({{"lastKnownAccountUuid", "acct"}});
  const std::string s1 = fixtures::uuid(1), s2 = fixtures::uuid(2), s3 = fixtures::uuid(3),
                    s4 = fixtures::uuid(4), s5 = fixtures::uuid(5), s6 = fixtures::uuid(6);
  // Listed already under its own name, listed under another name, deleted by session id,
  // deleted by local id.
  const std::string present = d.app.raw("acct", "inner", "local_" + s2 + ".json", "{\"keep\":1}");
  d.app.session("acct", "inner", {.cliSessionId = s3, .cwd = "/w", .localId = "other"});
  d.app.deleted("acct", "inner", s4);
  d.app.deleted("acct", "inner", "l5");
  core::claudeAppState state = core::loadClaudeApp(d.host);

  std::vector<core::claudeMetaImport> imports = {
      record(s1, "local_" + s1, "/t/app"), record(s2, "local_" + s2, "/t/app"),
      record(s3, "local_x3", "/t/app"),    record(s4, "local_x4", "/t/app"),
      record(s5, "local_l5", "/t/app"),    record(s1, "local_again", "/t/app"),
      record(s6, "local_" + s6, "/t/b"),
  };
  const auto done = core::writeClaudeMeta(d.host, imports, state, {});
  ASSERT_FALSE(done.error) << done.error->message();
  EXPECT_EQ(done.written, 2);
  EXPECT_EQ(done.skipped, 0);
  EXPECT_EQ(testing_support::readFile(present), "{\"keep\":1}");
  for (const std::string name : {"local_x3.json", "local_x4.json", "local_l5.json", "local_again.json"}) {
    EXPECT_FALSE(core::fileExists(dir + "/" + name)) << name;
  }
  const std::string written = dir + "/local_" + s6 + ".json";
  EXPECT_NE(testing_support::readFile(written).find(R"("cwd":"/t/b")"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second import of the same pack writes nothing.
  const auto again = core::writeClaudeMeta(d.host, imports, core::loadClaudeApp(d.host), {});
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.written, 0);
}

// Each record is told to the caller with its bytes before it is created, and only records
// that are then created: the caller can keep what it adds apart from what the desktop
// application writes. A caller that cannot keep it stops the writing there.
TEST(WriteClaudeMetaTest, BeforeWriteIsToldEachRecordFirst) {
  Desktop d;
  const std::string dir = d.folder("acct", "inner", 100);
  d.app.config({{"lastKnownAccountUuid", "acct"}});
  const std::string s1 = fixtures::uuid(1), s2 = fixtures::uuid(2), s3 = fixtures::uuid(3),
                    s4 = fixtures::uuid(4);
  d.app.raw("acct", "inner", "local_" + s2 + ".json", "{\"keep\":1}");
  const std::vector<core::claudeMetaImport> imports = {
      record(s1, "local_" + s1, "/t/a"), record(s2, "local_" + s2, "/t/a"),  // the second is there
      record(s3, "local_" + s3, "/t/b"), record(s4, "local_" + s4, "/t/c")};
  const auto files = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      out[e.path().string()] = testing_support::readFile(e.path().string());
    return out;
  };
  const auto before = files();

  std::map<std::string, std::string> told;
  const auto done =
      core::writeClaudeMeta(d.host, imports, {}, [&](const std::string& path, std::string_view bytes) {
        // Told before the file is there.
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        told.emplace(path, bytes);
        return core::Status();
      });
  ASSERT_FALSE(done.error) << done.error->message();
  EXPECT_EQ(done.written, 3);
  std::map<std::string, std::string> added = files();
  for (const auto& [path, bytes] : before) added.erase(path);
  EXPECT_EQ(told, added);

  // Refused at the second record: the first stays, nothing after it is written.
  Desktop e;
  const std::string other = e.folder("acct", "inner", 100);
  int calls = 0;
  const auto stopped = core::writeClaudeMeta(e.host, imports, {}, [&](const std::string&, std::string_view) {
    return ++calls == 2 ? core::Status(core::unexpected(core::Error("the journal is full"))) : core::Status();
  });
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->message(), "the journal is full");
  EXPECT_EQ(stopped.written, 1);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(core::fileExists(other + "/local_" + s1 + ".json"));
  for (const std::string& sid : {s2, s3, s4})
    EXPECT_FALSE(core::fileExists(other + "/local_" + sid + ".json")) << sid;
}

TEST(WriteClaudeMetaTest, SessionIdsThatCannotNameAFileAreSkippedAndCounted) {
  Desktop d;
  const std::string dir = d.folder("acct", "inner", 100);
  const std::string hostile[] = {
      "",
      "../local_x",
      "local_../../x",
      "local_a/b",
      "local_a\\b",
      "local_a:b",
      "LOCAL_x",
      std::string("local_a\0b", 9),
      "local_" + std::string(250, 'x'),
      "x_local_",
  };
  std::vector<core::claudeMetaImport> imports;
  unsigned n = 1;
  for (const std::string& id : hostile) imports.push_back(record(fixtures::uuid(n++), id, "/t"));
  core::claudeMetaImport missing = record(fixtures::uuid(n++), "", "/t");
  missing.obj.erase("sessionId");
  imports.push_back(missing);
  imports.push_back(record(fixtures::uuid(n++), "local_ok", "/t"));
  const auto done = core::writeClaudeMeta(d.host, imports, core::claudeAppState{}, {});
  ASSERT_FALSE(done.error);
  EXPECT_EQ(done.written, 1);
  EXPECT_EQ(done.skipped, static_cast<std::int64_t>(std::size(hostile)) + 1);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(d.t.path())) {
    if (e.is_regular_file()) names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"local_ok.json"});
}

TEST(WriteClaudeMetaTest, NoDesktopAppIsNoErrorAndNoAccountFolderIsOne) {
  Desktop d;
  const std::vector<core::claudeMetaImport> one = {record(fixtures::uuid(1), "local_1", "/t")};
  auto done = core::writeClaudeMeta(d.host, one, {}, {});
  EXPECT_FALSE(done.error);
  EXPECT_EQ(done.written, 0);

  d.app.config({{"lastKnownAccountUuid", "acct"}});  // the app is there, no account folder yet
  done = core::writeClaudeMeta(d.host, one, {}, {});
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), core::noClaudeAccountFolder());
  EXPECT_EQ(done.written, 0);
}

}  // namespace
