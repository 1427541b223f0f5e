// Extracting entries: the names of copies kept beside a different file, modes from the pack, no
// temporary file left behind by a damaged entry or a cancellation; and the journal read back.
#include "core/jobs/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/disk.h"
#include "core/base/files.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/own_work.h"
#include "core/pack/entry_mode.h"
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
        dirs(target.path()) {}

  core::entryContext ctx() { return {*pack, progress, &cancel, journal}; }
  const core::ZipEntry& entry(std::size_t i) const { return pack->entries()[i]; }

  // Entry i extracted next to target/rel, with the mode an import gives it.
  core::Result<core::extracted> extract(std::size_t i, const std::string& rel) {
    auto place = dirs.place(target / rel, nullptr);
    if (!place) return core::unexpected(place.error());
    return core::extractTo(ctx(), entry(i), *place, nullptr, core::createMode(entry(i)), false);
  }

  TempDir target, backup;
  std::unique_ptr<core::ZipReader> pack;
  core::progressWriter progress;
  core::CancelToken cancel;
  core::importJournal journal;
  core::anchoredDirs dirs;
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

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KeptName, NamesTheCopiesBesideADifferentFile) {
  const struct {
    std::string name;
    int n;
    std::string want;
  } cases[] = {
      {"a.txt", 1, "a (导入).txt"},
      {"a.txt", 2, "a (导入 2).txt"},
      {"Makefile", 1, "Makefile (导入)"},
      {".bashrc", 1, " (导入).bashrc"},
      {"x.tar.gz", 3, "x.tar (导入 3).gz"},
      // Within a name's 255 bytes: the stem cut between characters, the mark, number and
      // extension kept; an extension with no room beside the mark is cut with the rest.
      {std::string(250, 'a') + ".txt", 1, std::string(242, 'a') + " (导入).txt"},
      {std::string(250, 'a') + ".txt", 12, std::string(239, 'a') + " (导入 12).txt"},
      {repeat("名", 83) + ".txt", 1, repeat("名", 80) + " (导入).txt"},
      {"a." + std::string(250, 'e'), 1, "a." + std::string(244, 'e') + " (导入)"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::keptName(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST(ExtractTo, ModesFromThePackAreOnlyAHint) {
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
    const auto got = b.extract(0, "f");
    umask(022);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(modeOf(b.target / got->temp), c.want);
    EXPECT_EQ(got->mode, c.want);
  }
  umask(saved);
}

TEST(ExtractTo, NothingLeftBehindByADamagedEntryOrACancellation) {
  fixtures::HandEntry bad{"bad.txt", std::string(100000, 'x'), true};
  bad.recordedCrc = 1;
  Bench b({bad, {"ok.txt", "fine"}});
  const auto damaged = b.extract(0, "d/bad.txt");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "zip: checksum error");
  b.cancel.cancel();
  const auto canceled = b.extract(1, "d/ok.txt");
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
  // The folder the journal itself needed, then the line written.
  ASSERT_EQ(view->records.size(), 2u);
  EXPECT_EQ(*core::jsonString(view->records[0], "path"), root);
  EXPECT_EQ(*core::jsonString(view->records[1], "path"), "/t/a");

  const auto all = core::listJournals(core::PathStyle::posix(), store.path());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.front().dir, root + "/20250103-000000");  // newest first
  // What is left to finish of one pack into one target: its runs cut off, not another pack's.
  const auto left =
      core::ownWork::find(core::PathStyle::posix(), store.path(), {"codex", "/p.zip", "/t", ""});
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(left.wrote("/t/a/x")->size, 3);
  EXPECT_FALSE(left.wrote("/elsewhere/b"));
}

}  // namespace
