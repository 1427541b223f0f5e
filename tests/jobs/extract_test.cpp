// Putting entries in place: conflict copies, identical files, modes from the pack, links planted
// at a destination, files an interrupted import left short, and no temporary file left behind
// by a damaged entry or a cancellation.
#include "core/jobs/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <unordered_map>

#include "core/base/disk.h"
#include "core/base/files.h"
#include "core/jobs/import_journal.h"
#include "fixtures/hand_zip.h"
#include "support.h"

namespace {

using testing_support::TempDir;

constexpr std::int64_t kPackTime = 1700000000LL * 1000000000LL;

// One import's worth of shared state over a hand-made pack.
struct Bench {
  explicit Bench(const std::vector<fixtures::HandEntry>& entries)
      : pack(std::move(*core::ZipReader::openBytes(fixtures::handZip(entries), testing_support::testHost()))),
        progress(0, nullptr, testing_support::testHost()),
        journal(backup / "20250101-000000", {"claude", "p.zip", target.path(), ""}),
        stager(journal, written),
        dirs(target.path()) {}

  core::entryContext ctx() { return {*pack, progress, &cancel, journal, stager, repairable}; }
  const core::ZipEntry& entry(std::size_t i) const { return pack->entries()[i]; }

  // restoreExtra of entry i at target/rel, flushed.
  core::Status restore(std::size_t i, const std::string& rel) {
    auto place = dirs.place(target / rel, nullptr);
    if (!place) return core::unexpected(place.error());
    if (core::Status s = core::restoreExtra(ctx(), entry(i), *place, entry(i).mtime, result); !s) return s;
    return stager.flush();
  }

  TempDir target, backup;
  std::unique_ptr<core::ZipReader> pack;
  core::progressWriter progress;
  core::CancelToken cancel;
  core::importJournal journal;
  core::syncList written;
  core::fileStager stager;
  core::anchoredDirs dirs;
  std::unordered_map<std::string, std::int64_t> repairable;
  core::JobResult result;
};

std::vector<std::string> tempFiles(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().string().ends_with(".tidewell-tmp")) found.push_back(e.path());
  }
  return found;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(RestoreExtra, KeepsEveryDifferentFileAndSkipsIdenticalOnes) {
  Bench b({{"a.txt", "pack"}, {"Makefile", "all:"}, {".bashrc", "pack rc"}, {"b.txt", "b from pack"}});
  testing_support::writeFile(b.target / "p/a.txt", "local");
  testing_support::writeFile(b.target / "p/Makefile", "local");
  testing_support::writeFile(b.target / "p/.bashrc", "local");
  testing_support::writeFile(b.target / "p/b.txt", "b from pack");
  for (std::size_t i = 0; i < 4; ++i) {
    const core::Status s = b.restore(i, "p/" + b.entry(i).name);
    ASSERT_TRUE(s) << s.error().message();
  }
  EXPECT_EQ(testing_support::readFile(b.target / "p/a.txt"), "local");
  EXPECT_EQ(testing_support::readFile(b.target / "p/a (导入).txt"), "pack");
  EXPECT_EQ(testing_support::readFile(b.target / "p/Makefile (导入)"), "all:");
  EXPECT_EQ(testing_support::readFile(b.target / "p/ (导入).bashrc"), "pack rc");
  EXPECT_EQ(b.result.Added, 3);
  EXPECT_EQ(b.result.Kept, 3);
  EXPECT_EQ(b.result.FolderFiles, 3);
  EXPECT_EQ(b.result.Skipped, 1);
  EXPECT_EQ(b.result.Bytes, 4 + 4 + 7);

  // The same pack again: every copy is found, nothing new.
  b.result = {};
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(b.restore(i, "p/" + b.entry(i).name));
  EXPECT_EQ(b.result.Skipped, 4);
  EXPECT_EQ(b.result.Added, 0);

  // Another different copy goes to the next free name.
  Bench other(std::vector<fixtures::HandEntry>{{"a.txt", "third"}});
  other.dirs = core::anchoredDirs(b.target.path());
  auto place = other.dirs.place(b.target / "p/a.txt", nullptr);
  ASSERT_TRUE(place);
  ASSERT_TRUE(core::restoreExtra(other.ctx(), other.entry(0), *place, std::nullopt, other.result));
  ASSERT_TRUE(other.stager.flush());
  EXPECT_EQ(testing_support::readFile(b.target / "p/a (导入 2).txt"), "third");
  EXPECT_TRUE(tempFiles(b.target.path()).empty());
}

TEST(RestoreExtra, ALinkAtTheDestinationIsNeverWrittenThrough) {
  Bench b(std::vector<fixtures::HandEntry>{{"a.txt", "pack"}});
  TempDir outside;
  testing_support::writeFile(outside / "victim", "precious");
  ASSERT_TRUE(core::makeDirs(b.target / "p"));
  ASSERT_EQ(symlink((outside / "victim").c_str(), (b.target / "p/a.txt").c_str()), 0);
  ASSERT_TRUE(b.restore(0, "p/a.txt"));
  EXPECT_EQ(testing_support::readFile(outside / "victim"), "precious");
  EXPECT_EQ(testing_support::readFile(b.target / "p/a (导入).txt"), "pack");
}

TEST(RestoreExtra, ModesFromThePackAreOnlyAHint) {
  struct Case {
    std::uint32_t recorded;
    mode_t umask;
    mode_t want;
  };
  const Case cases[] = {
      {0100755, 022, 0755},                         // a script stays runnable
      {0100644, 022, 0644},  {0104777, 022, 0755},  // setuid and world-writable dropped
      {0102775, 002, 0775},                         // setgid dropped; group write from the user's own umask
      {0101777, 0, 0777},                           // sticky dropped; the umask 0 is the user's own choice
      {0100000, 022, 0644},                         // no bits recorded: the umask decides
      {0100444, 0277, 0600},                        // the owner can always read and write
      {0, 022, 0644},                               // made on a system without modes
  };
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.recorded << " umask " << c.umask);
    fixtures::HandEntry e{"f", "x"};
    e.mode = c.recorded;
    Bench b({e});
    umask(c.umask);
    const core::Status s = b.restore(0, "f");
    umask(022);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(modeOf(b.target / "f"), c.want);
  }
  umask(saved);
}

TEST(RestoreExtra, RewritesAFileAnInterruptedImportLeftShort) {
  Bench b({{"a.txt", "complete content"}, {"b.txt", "complete content"}});
  testing_support::writeFile(b.target / "a.txt", "compl");   // ours, cut off by a crash
  testing_support::writeFile(b.target / "b.txt", "user's");  // not ours
  b.repairable[b.target / "a.txt"] = 16;
  ASSERT_TRUE(b.restore(0, "a.txt"));
  ASSERT_TRUE(b.restore(1, "b.txt"));
  EXPECT_EQ(testing_support::readFile(b.target / "a.txt"), "complete content");
  EXPECT_FALSE(core::fileExists(b.target / "a (导入).txt"));
  EXPECT_EQ(testing_support::readFile(b.target / "b.txt"), "user's");
  EXPECT_EQ(testing_support::readFile(b.target / "b (导入).txt"), "complete content");
  auto journal = core::readJournal(b.journal.backupDir());
  ASSERT_TRUE(journal);
  std::vector<std::string> ops;
  for (const auto& r : journal->records) ops.push_back(*core::jsonString(r, "op"));
  EXPECT_EQ(ops, (std::vector<std::string>{"temp", "repair", "temp", "create"}));
}

TEST(RestoreExtra, NothingLeftBehindByADamagedEntryOrACancellation) {
  fixtures::HandEntry bad{"bad.txt", std::string(100000, 'x'), true};
  bad.recordedCrc = 1;
  Bench b({bad, {"ok.txt", "fine"}});
  const core::Status damaged = b.restore(0, "d/bad.txt");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "zip: checksum error");
  b.cancel.cancel();
  const core::Status canceled = b.restore(1, "d/ok.txt");
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(core::ErrorKind::canceled));
  EXPECT_FALSE(core::fileExists(b.target / "d/bad.txt"));
  EXPECT_FALSE(core::fileExists(b.target / "d/ok.txt"));
  EXPECT_TRUE(tempFiles(b.target.path()).empty());
}

TEST(ImportJournal, ReadsBackWhatWasWrittenUpToACutOffLine) {
  TempDir store;
  const std::string root = store / "ferrylog-backup";
  {
    core::importJournal first(root + "/20250101-000000", {"codex", "/p.zip", "/t", "2025-01-01T00:00:00Z"});
    EXPECT_FALSE(first.opened());
    ASSERT_TRUE(first.record("dir", {{"path", "/t/a"}}));
    core::importJournal second(root + "/20250101-000000", {"codex", "/p.zip", "/t/", "2025-01-01T00:00:00Z"});
    ASSERT_TRUE(second.record("create", {{"path", "/t/a/x"}, {"size", 3}}));
    EXPECT_EQ(second.backupDir(), root + "/20250101-000000-2");
    core::importJournal other(root + "/20250102-000000", {"codex", "/q.zip", "/elsewhere", ""});
    ASSERT_TRUE(other.record("dir", {{"path", "/elsewhere/b"}}));
    core::importJournal done(root + "/20250103-000000", {"codex", "/p.zip", "/t", ""});
    ASSERT_TRUE(done.record("done", {{"result", core::Json::object()}}));
  }
  // A crash in the middle of a line.
  std::FILE* f = std::fopen((root + "/20250101-000000/journal.jsonl").c_str(), "a");
  std::fputs(R"({"op":"create","pa)", f);
  std::fclose(f);

  auto view = core::readJournal(root + "/20250101-000000");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->header.app, "codex");
  EXPECT_EQ(view->header.target, "/t");
  ASSERT_EQ(view->records.size(), 1u);
  EXPECT_EQ(*core::jsonString(view->records[0], "path"), "/t/a");

  const auto all = core::listJournals(core::PathStyle::posix(), store.path());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.front().dir, root + "/20250103-000000");  // newest first
  const auto open = core::unfinishedImports(core::PathStyle::posix(), store.path(), "/t");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].dir, root + "/20250101-000000-2");
  EXPECT_EQ(open[1].dir, root + "/20250101-000000");
}

}  // namespace
