// An import while the disk changes under it, and what a run that was cut off leaves: a file that
// appears where the pack's copy was to land, a transcript its app appends to while it is being
// replaced, a failure at any call the import makes to the disk, a re-run after a crash (which
// may finish only what is provably its own), a store it cannot write, a stop request after the
// files are in place. Its dry run counts as the import does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "core/base/change_lock.h"
#include "core/base/files.h"
#include "core/jobs/import.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"
#include "core/jobs/verify.h"
#include "fixtures/fault_file_ops.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::projectOf;
using testing_support::readFile;
using testing_support::tree;
using testing_support::writeFile;

constexpr std::int64_t kHour = 3600 * core::kNanosPerSecond;

std::vector<std::string> ops(const std::string& backupDir) {
  std::vector<std::string> out;
  auto journal = core::readJournal(backupDir);
  if (!journal) return out;
  for (const core::Json& line : journal->records) out.push_back(*core::jsonString(line, "op"));
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The journal of the newest import into the store at root.
std::string newestBackup(const std::string& storeRoot) {
  const auto all = core::listJournals(core::PathStyle::posix(), storeRoot);
  return all.empty() ? "" : all.front().dir;
}

// The newest import's journal as a crash before its end leaves it: without its "done" line.
void cutOffNewest(const std::string& storeRoot) {
  const std::string path = newestBackup(storeRoot) + "/journal.jsonl";
  std::string kept;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"op\":\"done\"") == std::string::npos) kept += line + "\n";
  }
  writeFile(path, kept);
}

TEST(ImportChangesTest, AFileThatAppearsBeforeItsRenameIsNeverReplaced) {
  ClaudeMove m;
  const std::string mainPy = m.target + "/app/main.py";
  fixtures::FaultFileOps disk;
  disk.before(
      [](const std::string& call, const std::string& name) { return call == "rename" && name == "main.py"; },
      [&] { writeFile(mainPy, "the user's own main.py"); });
  core::scopedFileOps seam(disk);
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(mainPy), "the user's own main.py");
  EXPECT_EQ(readFile(m.target + "/app/main (导入).py"), "print('hi')\n");
  EXPECT_EQ(r->Kept, 1);
  EXPECT_TRUE(has(ops(r->BackupDir.empty() ? newestBackup(m.store.root()) : r->BackupDir), "notLanded"));
}

TEST(ImportChangesTest, ATranscriptAppendedToWhileItIsReplacedKeepsWhatWasAppended) {
  ClaudeMove m;
  // The beginning of the pack's copy: the pack's copy replaces it.
  const std::string first = fixtures::claudeLine(m.target + "/app", m.a);
  const std::string local = m.store.transcript(projectOf(m.target + "/app"), m.a, {first});
  testing_support::setMtime(local, m.host.nowNanos() - kHour);
  // The app appends a line after the import made its backup and before the batch lands.
  bool backedUp = false;
  int syncs = 0;
  fixtures::FaultFileOps disk;
  disk.before(
      [&](const std::string& call, const std::string& name) {
        if (call == "open" && name == m.a + ".jsonl") backedUp = true;
        return backedUp && call == "sync" && ++syncs == 2;
      },
      [&] { std::ofstream(local, std::ios::app) << "{\"appended\":true}\n"; });
  core::scopedFileOps seam(disk);
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(backedUp);
  EXPECT_EQ(readFile(local), first + "\n{\"appended\":true}\n");
  EXPECT_EQ(r->Updated, 0);
}

TEST(ImportChangesTest, TheMapFileHasItsBackupAndJournalLineBeforeItChanges) {
  ClaudeMove m;
  const std::string map = m.target + "/.ferrylog-map.json";
  const std::string old = "{\"/somewhere/else\": \"" + m.target + "/else\"}";
  writeFile(map, old);
  std::optional<core::journalView> seen;
  fixtures::FaultFileOps disk;
  disk.before([](const std::string& call,
                 const std::string& name) { return call == "rename" && name == ".ferrylog-map.json"; },
              [&] {
                auto view = core::readJournal(newestBackup(m.store.root()));
                if (view) seen = std::move(*view);
              });
  core::scopedFileOps seam(disk);
  ASSERT_TRUE(m.run());
  ASSERT_TRUE(seen);
  bool journaled = false;
  for (const core::Json& line : seen->records) {
    if (*core::jsonString(line, "op") != "saved" || *core::jsonString(line, "path") != map) continue;
    journaled = true;
    EXPECT_EQ(readFile(*core::jsonString(line, "backup")), old);
  }
  EXPECT_TRUE(journaled);
}

// A first run cut off after its files were in place; then something happens to one of them;
// then the import again. Only a file that is a beginning of what this very pack writes there is
// this import's unfinished work; anything else keeps its content.
TEST(ImportChangesTest, ARerunFinishesOnlyWhatIsProvablyItsOwn) {
  const struct {
    std::string what;
    std::string content;  // main.py after the crash
    bool samePack;
    bool repaired;
  } cases[] = {
      {"cut short by the crash", "print(", true, true},
      {"never written by the kernel", std::string(5, '\0'), true, true},
      {"shortened by its user", "mine", true, false},
      {"cut short, but another pack", "print(", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClaudeMove m;
    ASSERT_TRUE(m.run());
    cutOffNewest(m.store.root());
    const std::string mainPy = m.target + "/app/main.py";
    writeFile(mainPy, c.content);
    if (!c.samePack) {
      // The same name, written anew: another pack.
      writeFile(m.pack, readFile(m.pack));
      testing_support::setMtime(m.pack, m.host.nowNanos() - kHour);
    }
    auto again = m.run();
    ASSERT_TRUE(again) << again.error().message();
    if (c.repaired) {
      EXPECT_EQ(readFile(mainPy), "print('hi')\n");
      EXPECT_FALSE(core::fileExists(m.target + "/app/main (导入).py"));
    } else {
      EXPECT_EQ(readFile(mainPy), c.content);
      EXPECT_EQ(readFile(m.target + "/app/main (导入).py"), "print('hi')\n");
    }
  }
}

TEST(ImportChangesTest, ATranscriptItsUserShortenedAfterACrashIsBackedUpNotLost) {
  ClaudeMove m;
  ASSERT_TRUE(m.run());
  cutOffNewest(m.store.root());
  const std::string local = m.store.projects() + "/" + projectOf(m.target + "/app") + "/" + m.a + ".jsonl";
  writeFile(local, "{\"the user's\":1}\n");
  testing_support::setMtime(local, m.host.nowNanos() - kHour);
  auto again = m.run();
  ASSERT_TRUE(again) << again.error().message();
  const std::string now = readFile(local);
  const std::string backup = again->BackupDir.empty()
                                 ? ""
                                 : readFile(again->BackupDir + "/claude/projects/" +
                                            projectOf(m.target + "/app") + "/" + m.a + ".jsonl");
  EXPECT_TRUE(now == "{\"the user's\":1}\n" || backup == "{\"the user's\":1}\n") << now;
}

TEST(ImportChangesTest, AStoreItCannotWriteFailsBeforeAnythingIsCreated) {
  ClaudeMove m;
  std::filesystem::remove_all(m.home + "/.claude");
  writeFile(m.home + "/.claude", "not a folder");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = m.run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(m.home + "/.claude"), std::string::npos) << r.error().message();
  }
  EXPECT_FALSE(core::fileExists(m.target));
  EXPECT_EQ(readFile(m.home + "/.claude"), "not a folder");
}

TEST(ImportChangesTest, AStopAfterTheFilesAreInPlaceEndsTheImport) {
  ClaudeMove m;
  core::CancelToken stop;
  core::importRequest r = m.request();
  r.cancel = &stop;
  r.progress = [&](std::int64_t done, std::int64_t total) {
    if (done >= total) stop.cancel();
  };
  auto got = core::Import(r, m.host);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(core::ErrorKind::canceled)) << got.error().message();
  // A re-run finishes the work.
  auto again = m.run();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Listed, 3);
}

// The dry run decides and counts as the import: every count alike, conflicts, a replaced
// transcript and a conversation deleted here (with its sub-agent and file history) included.
TEST(ImportChangesTest, TheDryRunCountsAsTheImport) {
  ClaudeMove m;
  writeFile(m.target + "/.ferrylog-map.json", "{\"" + m.appDir + "\": \"" + m.target + "/app\"}");
  writeFile(m.target + "/app/same.txt", "same");
  writeFile(m.target + "/app/differs.txt", "mine");
  const std::string local =
      m.store.transcript(projectOf(m.target + "/app"), m.b, {fixtures::claudeLine(m.target + "/app", m.b)});
  testing_support::setMtime(local, m.host.nowNanos() - kHour);
  m.app.deleted("acct-bo", "inner", m.a);
  auto preview = core::PreviewImport(m.request(), m.host);
  ASSERT_TRUE(preview) << preview.error().message();
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  const core::Json done = core::toJson(*r);
  const auto& dry = (*preview)["result"];
  for (const char* key : {"sessions", "files", "bytes", "added", "updated", "skipped", "removed", "folders",
                          "folderFiles", "kept"}) {
    EXPECT_EQ(dry[key].get<std::int64_t>(), done[key].get<std::int64_t>()) << key;
  }
  EXPECT_EQ(r->Removed, 1);
  EXPECT_EQ(r->Updated, 1);
  EXPECT_EQ(r->Kept, 1);
}

// Every call the import makes to the disk, failed in turn (and every later one, as a process that
// stops there), once as a failing disk and once as a power loss that also drops what was written
// and not synced: a second run finishes the work, verify finds it all there, and the user's own
// files are as they were.
TEST(ImportChangesTest, AFailureAtAnyCallIsFinishedByARerun) {
  ClaudeMove reference;
  long calls = 0;
  {
    fixtures::FaultFileOps count;
    core::scopedFileOps seam(count);
    ASSERT_TRUE(reference.run());
    calls = count.calls();
  }
  ASSERT_GT(calls, 20);
  for (long n = 1; n <= 2 * calls; ++n) {
    const bool powerLoss = n > calls;
    const long at = powerLoss ? n - calls : n;
    SCOPED_TRACE(testing::Message() << "call " << at << " of " << calls
                                    << (powerLoss ? ": power lost" : " failed"));
    ClaudeMove m;
    writeFile(m.target + "/app/differs.txt", "mine");
    {
      fixtures::FaultFileOps disk;
      disk.failAt(at, at % 2 ? EIO : ENOSPC, true);
      core::scopedFileOps seam(disk);
      (void)m.run();
      if (powerLoss) disk.dropUnsynced();
    }
    auto again = m.run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(readFile(m.target + "/app/differs.txt"), "mine");
    auto checked = m.verify();
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_TRUE(checked->complete()) << core::writeJson(core::verifyJson(*checked));
    for (const auto& [name, content] : tree(m.t.path()))
      EXPECT_FALSE(name.ends_with(".tidewell-tmp")) << name;
  }
}

// A target whose names cannot be looked up (a file, here) ends the import and its dry run at
// once with that error, instead of trying "name (2)", "name (3)", ... for ever.
TEST(ImportChangesTest, ATargetThatCannotBeSearchedFailsAtOnce) {
  ClaudeMove m;
  writeFile(m.target, "a file, not a folder");
  auto preview = core::PreviewImport(m.request(), m.host);
  ASSERT_FALSE(preview);
  EXPECT_NE(preview.error().message().find(m.target), std::string::npos) << preview.error().message();
  auto imported = m.run();
  ASSERT_FALSE(imported);
  EXPECT_EQ(readFile(m.target), "a file, not a folder");
}

// A second import or undo of the same store or into the same target, while one holds them:
// it waits, then refuses as busy having changed nothing; once they are free it goes ahead.
TEST(ImportChangesTest, OneImportOrUndoAtATimePerStoreAndTarget) {
  ClaudeMove m;
  ASSERT_TRUE(m.run());
  const std::string store = m.home + "/.claude";
  const auto before = tree(m.t.path());
  core::undoRequest undo;
  undo.app = "claude";
  undo.paths = m.request().paths;
  for (const bool byTarget : {false, true}) {
    SCOPED_TRACE(byTarget ? "the target held" : "the store held");
    // Another store that shares the target holds it just as well.
    testing_support::TempDir other;
    auto held = core::lockForChange(byTarget ? other / "store" : store, byTarget ? m.target : "",
                                    std::chrono::milliseconds(100), nullptr);
    ASSERT_TRUE(held) << held.error().message();
    auto imported = m.run();
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().is(core::ErrorKind::busy)) << imported.error().message();
    auto undone = core::Undo(undo, m.host);
    ASSERT_FALSE(undone);
    EXPECT_TRUE(undone.error().is(core::ErrorKind::busy)) << undone.error().message();
    EXPECT_EQ(tree(m.t.path()), before);
  }
  // Held a moment only: the undo waits for it, then does its work.
  std::optional<core::changeLock> brief;
  brief.emplace(std::move(*core::lockForChange(store, m.target, std::chrono::milliseconds(100), nullptr)));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    brief.reset();
  });
  auto undone = core::Undo(undo, m.host);
  release.join();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_FALSE(undone->removed.empty());
}

}  // namespace
