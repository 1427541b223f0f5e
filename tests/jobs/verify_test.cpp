// Checking a store against a pack: stores built by the fixtures on one home, exported, checked
// on another home before and after the import, and after the imported files were changed.
#include "core/jobs/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/base/json.h"
#include "core/base/time.h"
#include "core/claude/projects.h"
#include "core/jobs/export.h"
#include "core/jobs/import.h"
#include "core/stores/relocate.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_store.h"
#include "fixtures/hand_zip.h"
#include "support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

std::string toolLine(const std::string& path) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":")" +
         path + R"(","content":"x"}}]}})";
}

// A Codex rollout line of a file the thread wrote.
std::string fileChangeLine(const std::string& path) {
  return R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":")" + path +
         R"(","kind":"add"}]}})";
}

// Every path below root with its size and modification time: what a run that writes nothing
// leaves as it was.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> snapshot(const std::string& root) {
  std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0,
                              st.st_mtim.tv_sec * core::kNanosPerSecond + st.st_mtim.tv_nsec};
  }
  return out;
}

// The lines of a file, each without its line feed.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = readFile(path), line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  writeFile(path, text);
}

// One app's store on an old computer (home ana), exported; a new computer (home bo) to import
// it into. Claude: two conversations with desktop records, one with a sub-agent transcript and
// a file-history snapshot. Codex: two threads, one named in the pack's session index, one
// with a generated image. Both: a workspace with a file and an empty folder, and a file written
// outside it.
struct Move {
  TempDir t;
  std::string app;
  std::string old = t / "home/ana", home = t / "home/bo";
  core::FakeHost oldHost = testing_support::fakeHost(old), host = testing_support::fakeHost(home);
  std::string work = old + "/code/app";
  std::string target = t / "target", newWork = target + "/app";
  std::string pack = t / "pack.zip";
  std::string a, b;
  core::Paths paths{home + "/.claude", home + "/.codex"};
  fixtures::ClaudeAppRecords records{fixtures::linuxAppRoot(home)};
  fixtures::CodexStore codex{home + "/.codex"};
  bool ready = true;  // false without the shared state database (Codex)

  explicit Move(std::string which) : app(std::move(which)) {
    writeFile(work + "/main.py", "print('hi')\n");
    writeFile(work + "/notes.txt", "from the pack");
    std::filesystem::create_directories(work + "/empty");
    writeFile(old + "/out/report.md", "written elsewhere");
    if (app == "claude") {
      a = fixtures::uuid(1), b = fixtures::uuid(2);
      claudeStore();
    } else {
      a = fixtures::threadId(1), b = fixtures::threadId(2);
      ready = codexStore();
    }
    if (!ready) return;
    core::exportRequest r;
    r.app = app;
    r.paths = {old + "/.claude", old + "/.codex"};
    r.dest = pack;
    auto done = core::Export(r, oldHost);
    EXPECT_TRUE(done) << done.error().message();
  }

  void claudeStore() {
    const fixtures::ClaudeStore store(old + "/.claude");
    const fixtures::ClaudeAppRecords oldRecords(fixtures::linuxAppRoot(old));
    const std::string project = core::claudeProjectName(work);
    store.transcript(project, a,
                     {fixtures::claudeLine(work, a), toolLine(old + "/out/report.md"),
                      toolLine(work + "/main.py"), fixtures::claudeLine(work, a, "thanks")});
    store.transcript(project, b, {fixtures::claudeLine(work, b), toolLine(work + "/notes.txt")});
    store.file(project + "/" + a + "/subagents/agent-1.jsonl", fixtures::claudeLine(work, a, "sub") + "\n");
    writeFile(old + "/.claude/file-history/" + a + "/snap@v1", "snapshot");
    for (const std::string& id : {a, b})
      oldRecords.session("acct", "inner", {.cliSessionId = id, .cwd = work});
    records.config({{"lastKnownAccountUuid", "acct-bo"}});
    std::filesystem::create_directories(records.folder("acct-bo", "inner"));
  }

  bool codexStore() {
    fixtures::CodexStore store(old + "/.codex");
    if (!store.createDatabase()) return false;
    for (const std::string& id : {a, b}) {
      const std::string path = store.addRollout(id, fixtures::sessionMetaLine(id, work) + "\n" +
                                                        fileChangeLine(work + "/main.py") + "\n" +
                                                        fileChangeLine(old + "/out/report.md") + "\n");
      store.addThread({.id = id, .cwd = work, .rolloutPath = path});
    }
    store.conversationFile("generated_images", a, "img.png", "png");
    store.writeIndex("{\"id\":\"" + a +
                     R"(","thread_name":"Title A","updated_at":"2025-01-01T00:00:00Z"})"
                     "\n");
    return true;
  }

  // Imports the pack into target. Codex: no Codex program runs here to list the threads, which
  // gives them their rows in the state database; the rows are added as it would add them.
  void import() {
    core::importRequest r;
    r.app = app;
    r.paths = paths;
    r.pack = pack;
    r.target = target;
    auto done = core::Import(r, host);
    ASSERT_TRUE(done) << done.error().message();
    if (app == "codex") {
      ASSERT_TRUE(codex.createDatabase());
      for (const std::string& id : {a, b})
        codex.addThread({.id = id, .cwd = newWork, .rolloutPath = transcript(id)});
    }
  }

  core::verifyReport verify(const std::string& where = "") const {
    core::verifyRequest r;
    r.app = app;
    r.paths = paths;
    r.pack = pack;
    r.target = where.empty() ? target : where;
    auto report = core::Verify(r, host);
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : core::verifyReport{};
  }

  // The local transcript of a conversation (Claude: the top-level one).
  std::string transcript(const std::string& id) const {
    const std::string root = app == "claude" ? paths.ClaudeDir + "/projects" : paths.CodexDir + "/sessions";
    if (!std::filesystem::exists(root)) return "";
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (app == "claude" ? name == id + ".jsonl" : name.find(id) != std::string::npos)
        return e.path().string();
    }
    return "";
  }
};

const core::verifyConversation* find(const core::verifyReport& r, const std::string& id) {
  for (const core::verifyConversation& c : r.conversations) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const core::verifyEntry* findFile(const core::verifyReport& r, const std::string& nameEnd) {
  for (const core::verifyEntry& e : r.files) {
    if (e.name.ends_with(nameEnd)) return &e;
  }
  return nullptr;
}

// Before the import nothing is there, and checking writes nothing, not even the target; after
// it everything is there, listed, and the default target is the one the import used.
TEST(VerifyTest, BeforeAndAfterTheImport) {
  for (const std::string app : {"claude", "codex"}) {
    SCOPED_TRACE(app);
    Move m(app);
    if (!m.ready) GTEST_SKIP() << "needs the shared state database";
    EXPECT_EQ(core::importedTarget(m.host, app, m.paths, m.pack), std::nullopt);

    const auto before = snapshot(m.t.path());
    const core::verifyReport missing = m.verify();
    EXPECT_EQ(snapshot(m.t.path()), before);
    EXPECT_FALSE(missing.complete());
    ASSERT_EQ(missing.conversations.size(), 2u);
    for (const core::verifyConversation& c : missing.conversations) {
      EXPECT_EQ(c.status, core::verifyStatus::missing) << c.id;
      EXPECT_EQ(c.listed, false) << c.id;
    }
    EXPECT_EQ(missing.notes.front(), "文件夹 " + m.target + " 不存在：这个压缩包还没有导入到这里？");
    ASSERT_FALSE(missing.files.empty());
    for (const core::verifyEntry& e : missing.files)
      EXPECT_EQ(e.status, core::verifyStatus::missing) << e.name;

    m.import();
    const core::verifyReport present = m.verify();
    EXPECT_TRUE(present.complete()) << core::writeJson(core::verifyJson(present));
    EXPECT_TRUE(present.notes.empty()) << present.notes.front();
    for (const core::verifyConversation& c : present.conversations) {
      EXPECT_EQ(c.status, core::verifyStatus::present) << c.id;
      EXPECT_EQ(c.listed, true) << c.id;
      for (const core::verifyEntry& e : c.entries) EXPECT_GT(e.lines, 0) << e.name;
    }
    // Checked: the workspace file, its empty folder, the output, the conversation folder's file.
    for (const std::string name : {"/code/app/main.py", "/code/app/empty/", "/out/report.md"}) {
      const core::verifyEntry* e = findFile(present, name);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->status, core::verifyStatus::present) << name;
      EXPECT_TRUE(e->local.starts_with(m.target + "/")) << e->local;
    }
    EXPECT_NE(findFile(present, app == "claude" ? "/snap@v1" : "/img.png"), nullptr);
    if (app == "claude") {
      EXPECT_EQ(find(present, m.a)->entries.size(), 2u);  // the transcript and its sub-agent's
    } else {
      EXPECT_EQ(find(present, m.a)->indexed, true);
      EXPECT_EQ(find(present, m.b)->indexed, std::nullopt);  // the pack's index does not name it
    }
    EXPECT_EQ(core::importedTarget(m.host, app, m.paths, m.pack), m.target);
  }
}

// What an import left, changed afterwards: each change is told where it is, and a conversation
// that went on here is still complete.
TEST(VerifyTest, ChangesAfterTheImport) {
  using check = std::function<void(const Move&, const core::verifyReport&)>;
  const struct {
    std::string name, app;
    std::function<void(Move&)> change;
    bool complete;
    check expect;
  } cases[] = {
      {"a line removed", "claude",
       [](Move& m) {
         auto lines = linesOf(m.transcript(m.a));
         lines.erase(lines.begin() + 2);
         writeLines(m.transcript(m.a), lines);
       },
       false,
       [](const Move& m, const core::verifyReport& r) {
         const core::verifyConversation* c = find(r, m.a);
         EXPECT_EQ(c->status, core::verifyStatus::incomplete);
         EXPECT_EQ(c->entries[0].status, core::verifyStatus::incomplete);
         EXPECT_EQ(c->entries[0].missingLines, 1);
         EXPECT_EQ(c->entries[0].firstMissing, 3);
         EXPECT_EQ(find(r, m.b)->status, core::verifyStatus::present);
       }},
      {"a line changed", "codex",
       [](Move& m) {
         auto lines = linesOf(m.transcript(m.b));
         lines[1] += " ";
         writeLines(m.transcript(m.b), lines);
       },
       false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.b)->status, core::verifyStatus::incomplete);
         EXPECT_EQ(find(r, m.b)->entries[0].firstMissing, 2);
       }},
      {"the conversation went on", "claude",
       [](Move& m) {
         auto lines = linesOf(m.transcript(m.a));
         lines.insert(lines.begin() + 2, fixtures::claudeLine(m.newWork, m.a, "between"));
         lines.push_back(fixtures::claudeLine(m.newWork, m.a, "later"));
         writeLines(m.transcript(m.a), lines);
       },
       true, nullptr},
      {"the thread went on", "codex",
       [](Move& m) {
         std::filesystem::path p = m.transcript(m.a);
         writeFile(p, readFile(p) + fileChangeLine(m.newWork + "/more.py") + "\n");
       },
       true, nullptr},
      {"a transcript deleted", "claude", [](Move& m) { std::filesystem::remove(m.transcript(m.b)); }, false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.b)->status, core::verifyStatus::missing);
       }},
      {"a sub-agent transcript deleted", "claude",
       [](Move& m) {
         std::filesystem::remove(std::filesystem::path(m.transcript(m.a)).replace_extension() /
                                 "subagents/agent-1.jsonl");
       },
       false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.a)->status, core::verifyStatus::incomplete);
       }},
      {"a workspace file changed", "claude",
       [](Move& m) { writeFile(m.newWork + "/main.py", "print('bye')\n"); }, false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(findFile(r, "/main.py")->status, core::verifyStatus::differs);
         EXPECT_EQ(findFile(r, "/main.py")->local, m.newWork + "/main.py");
       }},
      {"an output removed", "codex", [](Move& m) { std::filesystem::remove_all(m.target + "/其他产出文件"); },
       false,
       [](const Move&, const core::verifyReport& r) {
         EXPECT_EQ(findFile(r, "/report.md")->status, core::verifyStatus::missing);
       }},
      {"a conversation folder's file changed", "codex",
       [](Move& m) { writeFile(m.paths.CodexDir + "/generated_images/" + m.a + "/img.png", "gif"); }, false,
       [](const Move&, const core::verifyReport& r) {
         EXPECT_EQ(findFile(r, "/img.png")->status, core::verifyStatus::differs);
       }},
      {"a desktop record removed", "claude",
       [](Move& m) {
         std::filesystem::remove(m.records.folder("acct-bo", "inner") + "/local_" + m.a + ".json");
       },
       false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.a)->status, core::verifyStatus::present);
         EXPECT_EQ(find(r, m.a)->listed, false);
         EXPECT_EQ(find(r, m.b)->listed, true);
       }},
      {"a desktop record archived", "claude",
       [](Move& m) {
         const std::string record = m.records.folder("acct-bo", "inner") + "/local_" + m.a + ".json";
         auto json = core::parseJson(readFile(record));
         ASSERT_TRUE(json);
         (*json)["isArchived"] = true;
         writeFile(record, core::writeJson(*json));
       },
       false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.a)->listed, false);
         EXPECT_EQ(find(r, m.b)->listed, true);
       }},
      {"a thread's row removed", "codex",
       [](Move& m) { m.codex.exec("DELETE FROM threads WHERE id = '" + m.b + "'"); }, false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.b)->listed, false);
         EXPECT_EQ(find(r, m.a)->listed, true);
       }},
      {"the session index line removed", "codex", [](Move& m) { m.codex.writeIndex(""); }, false,
       [](const Move& m, const core::verifyReport& r) {
         EXPECT_EQ(find(r, m.a)->indexed, false);
         EXPECT_EQ(find(r, m.a)->listed, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Move m(c.app);
    if (!m.ready) GTEST_SKIP() << "needs the shared state database";
    m.import();
    c.change(m);
    const core::verifyReport r = m.verify();
    EXPECT_EQ(r.complete(), c.complete) << core::writeJson(core::verifyJson(r));
    if (c.expect) c.expect(m, r);
  }
}

// A file the import found here with other content stays, and the pack's copy goes beside it:
// that copy counts as the pack's file being there.
TEST(VerifyTest, ACopyBesideADifferentFileCountsAsPresent) {
  Move m("claude");
  writeFile(m.target + "/" + std::string(core::kMapFileName), "{\"" + m.work + "\": \"" + m.newWork + "\"}");
  writeFile(m.newWork + "/notes.txt", "mine");
  m.import();
  const core::verifyReport r = m.verify();
  EXPECT_TRUE(r.complete()) << core::writeJson(core::verifyJson(r));
  const core::verifyEntry* notes = findFile(r, "/notes.txt");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->status, core::verifyStatus::kept);
  EXPECT_EQ(notes->local, m.newWork + "/notes (导入).txt");
  EXPECT_EQ(core::verifyJson(r)["counts"]["filesKept"], 1);

  // Without that copy the file here is simply different.
  std::filesystem::remove(notes->local);
  EXPECT_EQ(findFile(m.verify(), "/notes.txt")->status, core::verifyStatus::differs);
}

// A conversation deleted in the desktop application here is one an import leaves out: not a
// difference.
TEST(VerifyTest, AConversationDeletedHereIsNotMissing) {
  Move m("claude");
  m.records.deleted("acct-bo", "inner", m.b);
  m.import();
  const core::verifyReport r = m.verify();
  EXPECT_TRUE(r.complete()) << core::writeJson(core::verifyJson(r));
  EXPECT_EQ(find(r, m.b)->status, core::verifyStatus::removed);
  EXPECT_EQ(find(r, m.b)->listed, std::nullopt);
  EXPECT_EQ(core::verifyJson(r)["counts"]["removed"], 1);
}

TEST(VerifyTest, APackItCannotCheckIsAnError) {
  Move m("claude");
  core::verifyRequest r;
  r.app = "codex";
  r.paths = m.paths;
  r.pack = m.pack;
  r.target = m.target;
  auto wrong = core::Verify(r, m.host);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(core::ErrorKind::wrong_app)) << wrong.error().message();
  r.app = "claude";
  r.pack = m.t / "nothing.zip";
  auto none = core::Verify(r, m.host);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("无法打开压缩包：")) << none.error().message();
}

// The store written by the real programs, exported and imported into another home: every
// transcript of every conversation is found whole where the import put it, with its paths
// rewritten, and every file in place. (No Codex program lists the threads here: their rows are
// not checked.)
TEST(GeneratedStoreTest, VerifiesTheImportOfTheRealProgramsPack) {
  const std::string old = testing_support::generatedHome();
  if (old.empty()) GTEST_SKIP() << "runs inside shared/peers/with-generated-store";
  for (const std::string app : {"claude", "codex"}) {
    SCOPED_TRACE(app);
    TempDir t;
    const std::string pack = t / "pack.zip";
    ASSERT_TRUE(testing_support::exportGenerated(old, app, pack));
    const core::FakeHost host = testing_support::fakeHost(t / "home/other");
    core::importRequest r;
    r.app = app;
    r.paths = {t / "home/other/.claude", t / "home/other/.codex"};
    r.pack = pack;
    r.target = t / "target";
    auto done = core::Import(r, host);
    ASSERT_TRUE(done) << done.error().message();

    auto report = core::Verify({app, r.paths, r.pack, r.target, nullptr, nullptr}, host);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->conversations.size(), testing_support::generatedSessions(app).size());
    std::int64_t lines = 0;
    for (const core::verifyConversation& c : report->conversations) {
      EXPECT_EQ(c.status, core::verifyStatus::present) << c.id;
      for (const core::verifyEntry& entry : c.entries) lines += entry.lines;
    }
    EXPECT_GT(lines, 0);
    EXPECT_FALSE(report->files.empty());
    for (const core::verifyEntry& f : report->files) {
      EXPECT_FALSE(core::isDifference(f.status)) << f.name << " " << core::statusName(f.status);
    }
  }
}

}  // namespace
