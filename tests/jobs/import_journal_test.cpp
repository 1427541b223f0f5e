// Journals read back: whole for the import a caller works on, as a summary for every other one.
#include "core/jobs/import_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// A journal as imports leave them: a header, work, a failed listing step, two later runs that
// finished it, its result, an undo, and a last line cut off by a crash.
std::string journalText() {
  return R"({"app":"claude","op":"begin","pack":"/p.zip","packMtime":7,"packSize":9,"target":"/t","version":2})"
         "\n"
         R"({"crc":1,"op":"create","path":"/t/a/done.txt","size":1})"
         "\n"
         R"({"name":"index","ok":false,"op":"step"})"
         "\n"
         R"({"op":"done","result":{"added":1}})"
         "\n"
         R"({"by":"/s/ferrylog-backup/2","op":"resumed"})"
         "\n"
         R"({"by":"/s/ferrylog-backup/3","op":"resumed"})"
         "\n"
         R"({"at":"2025-01-02T03:04:05Z","op":"undone"})"
         "\n"
         R"({"op":"create","path":"/t/cut)";
}

TEST(ImportJournalTest, SummaryTellsTheStateWithoutTheLines) {
  TempDir t;
  writeFile(t / "1/journal.jsonl", journalText());
  const auto whole = core::readJournal(t / "1");
  const auto summary = core::readJournalSummary(t / "1");
  ASSERT_TRUE(whole && summary);
  EXPECT_EQ(whole->records.size(), 6u);
  EXPECT_TRUE(summary->records.empty());
  for (const core::journalView* v : {&*whole, &*summary}) {
    EXPECT_EQ(v->header.pack, "/p.zip");
    EXPECT_EQ(v->header.packSize, 9);
    EXPECT_EQ(v->header.packMtime, 7);
    EXPECT_TRUE(v->finished);
    EXPECT_TRUE(v->stepFailed);
    EXPECT_EQ(v->result, core::Json({{"added", 1}}));
    EXPECT_EQ(v->resumedBy, (std::vector<std::string>{"/s/ferrylog-backup/2", "/s/ferrylog-backup/3"}));
    EXPECT_EQ(v->undone, "2025-01-02T03:04:05Z");
  }
  std::vector<std::string> paths;
  ASSERT_TRUE(core::forEachJournalLine(*summary, [&](const core::Json& line) {
    if (const std::string* path = core::jsonString(line, "path")) paths.push_back(*path);
  }));
  EXPECT_EQ(paths, std::vector<std::string>{"/t/a/done.txt"});
}

TEST(ImportJournalTest, NoHeaderNoJournal) {
  TempDir t;
  writeFile(t / "1/journal.jsonl", R"({"op":"create","path":"/x"})"
                                   "\n");
  EXPECT_EQ(core::readJournalSummary(t / "1").error().kind(), core::ErrorKind::invalid);
  EXPECT_EQ(core::readJournalSummary(t / "2").error().kind(), core::ErrorKind::not_found);
}

}  // namespace
