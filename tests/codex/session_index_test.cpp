// The Codex session index: filtering for export, the merge on import (newer line wins, no
// line lost, nothing to write when nothing changes) and the newest titles.
#include "core/codex/session_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "core/base/crc.h"
#include "core/base/json.h"
#include "core/codex/index_merge.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using testing_support::TempDir;

// Builds one index line with no escaping, so ids and names passed here must hold no quotes or
// backslashes.
std::string entry(const std::string& id, const std::string& updated, const std::string& name = "x") {
  return R"({"id":")" + id + R"(","thread_name":")" + name + R"(","updated_at":")" + updated + R"("})";
}

// Two valid times compare as instants, anything else byte by byte. For ".12Z" against ".1234Z",
// bytes would say greater ('Z' above '3'), but as instants 0.12 s is before 0.1234 s, so -1.
TEST(CompareUpdatedTest, InstantsWhenBothAreTimesTextOtherwise) {
  const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      // Codex drops the trailing zeros of the fraction, so widths differ side by side.
      {"2026-12-15T04:15:36.12Z", "2026-12-15T04:15:36.1234Z", -1},
      {"2026-12-15T04:15:36.5Z", "2026-12-15T04:15:36.49Z", 1},
      {"2026-12-15T04:15:36.120Z", "2026-12-15T04:15:36.12Z", 0},
      {"2026-12-15T04:15:36Z", "2026-12-15T04:15:36.000000001Z", -1},
      {"2026-12-15T04:15:36.9999999999Z", "2026-12-15T04:15:37Z", -1},
      {"2026-12-15T04:15:36.100000000001Z", "2026-12-15T04:15:36.1Z", 1},
      {"2026-01-01T01:00:00+01:00", "2026-01-01T00:00:00Z", 0},
      {"2025-12-31T23:30:00-01:00", "2026-01-01T00:15:00z", 1},
      {"2026-03-06t00:15:20.2457989z", "2026-03-06T00:15:20.2457989Z", 0},
      {"2024-02-29T00:00:00Z", "2024-03-01T00:00:00Z", -1},
      // Not both times: byte order.
      {"2", "3", -1},
      {"3", "3", 0},
      {"", "2026-01-01T00:00:00Z", -1},
      {"2026-02-30T00:00:00Z", "2026-02-28T00:00:00.5Z", 1},
      {"2026-12-15T04:15:36.12", "2026-12-15T04:15:36.1234Z", -1},
      {"2026-12-15 04:15:36.12Z", "2026-12-15T04:15:36.1234Z", -1},
      {"2026-12-15T04:15:36.Z", "2026-12-15T04:15:36.1Z", 1},
  };
  // Each case is checked both ways, so the order must be antisymmetric: swapping the sides negates
  // the answer.
  for (const auto& c : cases) {
    EXPECT_EQ(core::compareUpdated(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(core::compareUpdated(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(FilterIndexTest, KeepsTheLinesOfTheGivenThreadsAsTheyWere) {
  // Mixes CRLF, padded, non-JSON, numeric-id and final unterminated lines to show which ones
  // filtering keeps.
  const std::string data = entry("a", "1") + "\r\n" + "  " + entry("b", "1") + " \n" + "not json\n" +
                           R"({"id":5,"x":"a"})" + "\n" + entry("a", "2") + "\n" + entry("c", "1") + "\n" +
                           entry("b", "2");
  // Kept lines come back byte for byte, CR, blanks and the missing final line feed included; lines
  // that are not JSON or have a non-string id go.
  EXPECT_EQ(core::filterIndex(data, {"a", "b"}), entry("a", "1") + "\r\n" + "  " + entry("b", "1") + " \n" +
                                                     entry("a", "2") + "\n" + entry("b", "2"));
  EXPECT_EQ(core::filterIndex(data, {"c"}), entry("c", "1") + "\n");
  // No matching id, or no input, gives an empty string, not a lone line feed.
  EXPECT_EQ(core::filterIndex(data, {"z"}), "");
  EXPECT_EQ(core::filterIndex("", {"a"}), "");
}

// Lines of the same id compare by updated_at through compareUpdated; on a tie the local line
// stays.
TEST(MergeIndexTest, NewerLineWinsAndNothingIsLost) {
  const std::string a2 = R"({"id":"a","updated_at":"2","thread_name":"x"})";
  const std::string a3 = R"({"id":"a","updated_at":"3","thread_name":"y"})";
  const struct {
    const char* name;
    std::string local, incoming, want;
  } cases[] = {
      {"incoming newer", a2 + "\n", a3 + "\n", a3 + "\n"},
      {"tie keeps local", a2 + "\n", R"({"id":"a","updated_at":"2","thread_name":"other"})", a2 + "\n"},
      {"incoming older", a3 + "\n", a2 + "\n", a3 + "\n"},
      {"fractions of different widths", entry("a", "2026-12-15T04:15:36.12Z", "old") + "\n",
       entry("a", "2026-12-15T04:15:36.1234Z", "new") + "\n",
       entry("a", "2026-12-15T04:15:36.1234Z", "new") + "\n"},
      {"order: local ids, then new ones", entry("b", "1") + "\n" + entry("a", "1") + "\n",
       entry("c", "1") + "\n" + entry("a", "2") + "\n",
       entry("b", "1") + "\n" + entry("a", "2") + "\n" + entry("c", "1") + "\n"},
      {"CRLF and blanks", "  " + a2 + " \r\n\r\n" + entry("b", "1") + "\r\n", "",
       a2 + "\n" + entry("b", "1") + "\n"},
      {"local extra lines first, once", a2 + "\nnot json\n{\"no\":\"id\"}\nnot json\n[1]\n", "",
       "not json\n{\"no\":\"id\"}\n[1]\n" + a2 + "\n"},
      {"wrong member types are extra lines", R"({"id":"a","updated_at":5})", "",
       R"({"id":"a","updated_at":5})"
       "\n"},
      {"missing updated_at is empty", R"({"id":"a"})", a2, a2 + "\n"},
      {"no final line feed", a2, "", a2 + "\n"},
      {"both empty", "", "", ""},
  };
  // Output lines are trimmed and end in a line feed; local ids keep their place, and ids new to
  // the file follow in pack order.
  for (const auto& c : cases)
    EXPECT_EQ(core::mergeIndex(c.local, c.incoming, {"a", "b", "c"}), c.want) << c.name;
}

// A pack speaks only for its own threads: a line naming a thread of this computer that the
// pack does not carry could rename it, and one dated far ahead would win every later merge.
TEST(MergeIndexTest, TakesFromThePackOnlyTheLinesOfItsOwnThreads) {
  // The local "not json" line is an extra line; extra lines go first in the result.
  const std::string local = entry("mine", "2026-01-01T00:00:00Z", "my title") + "\nnot json\n";
  // Among these, only the "p" line is for an allowed thread with a string, non-empty id; every
  // other line is dropped, even those dated 2999.
  const std::string pack = entry("mine", "2999-01-01T00:00:00Z", "renamed") + "\n" +
                           entry("other", "2999-01-01T00:00:00Z") + "\n" +
                           entry("p", "2026-01-02T00:00:00Z") + "\nnot json either\n[1]\n" +
                           R"({"id":"","updated_at":"1"})" + "\n" + R"({"id":["p"],"updated_at":"1"})" +
                           "\n" + R"({"thread_name":"no id"})" + "\n";
  EXPECT_EQ(core::mergeIndex(local, pack, {"p"}), "not json\n" +
                                                      entry("mine", "2026-01-01T00:00:00Z", "my title") +
                                                      "\n" + entry("p", "2026-01-02T00:00:00Z") + "\n");
  // With nothing allowed, the pack is ignored entirely, and the result is just the local file
  // normalized.
  EXPECT_EQ(core::mergeIndex(local, pack, {}), core::mergeIndex(local, "", {}));
}

TEST(MergeIndexTest, LinesOverTheLimitAreCarriedWhole) {
  // The padding alone reaches kIndexLineLimit, so the whole line is over it.
  const std::string huge =
      R"({"id":"big","updated_at":"9","pad":")" + std::string(core::kIndexLineLimit, 'p') + "\"}";
  const std::string local = entry("a", "1") + "\n" + huge + "\n" + entry("b", "1") + "\n";
  // The local overlong line is kept whole as an extra line, first; it is not read as "big", so the
  // pack's short "big" line is added as a new thread.
  const std::string merged =
      core::mergeIndex(local, huge + "\n" + entry("big", "1") + "\n" + entry("c", "1"), {"big", "c"});
  // The pack's overlong line cannot be read for its id, so it does not come in.
  EXPECT_EQ(merged, huge + "\n" + entry("a", "1") + "\n" + entry("b", "1") + "\n" + entry("big", "1") + "\n" +
                        entry("c", "1") + "\n");
}

// The merge of a pack entry into the file, computed without writing: nothing when the file's
// text would stay as it is, so that importing the same pack again records and writes nothing.
TEST(MergedIndexFileTest, TextOnlyWhenTheMergeChangesTheFile) {
  // An mtime of 1,600,000,000 s in nanoseconds, set before the merge so any write to the file
  // would show.
  const std::int64_t old = 1600000000LL * 1000000000LL;
  const std::unordered_set<std::string> allowed = {"a", "b", "c", "n"};
  const std::string a = entry("a", "2"), b = entry("b", "1");
  const struct {
    const char* what;
    std::optional<std::string> local;  // nothing: no file
    std::string incoming;
    std::optional<std::string> want;
  } cases[] = {
      {"no file, empty entry", std::nullopt, "", std::nullopt},
      {"empty file, empty entry", "", "", std::nullopt},
      {"the same lines again, blanks and CR aside", a + "\n" + b + "\n",
       "  " + entry("a", "2", "other") + "  \n" + b + "\r\n", std::nullopt},
      {"a new thread, CRLF lines of the file", a + "\r\n", entry("c", "1"),
       a + "\n" + entry("c", "1") + "\n"},
      {"a newer line of a thread", a + "\n" + b + "\n", entry("a", "3", "newer"),
       entry("a", "3", "newer") + "\n" + b + "\n"},
      {"no file, a new thread", std::nullopt, entry("n", "1"), entry("n", "1") + "\n"},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string path = t / "codex/session_index.jsonl";
    if (c.local) {
      testing_support::writeFile(path, *c.local);
      testing_support::setMtime(path, old);
    }
    core::StringReader in(c.incoming);
    // staged stays null when the merged text equals the file; otherwise it carries the new text,
    // with its size and CRC.
    auto got = core::mergeIndexFile(in, path, allowed, nullptr);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->staged != nullptr, c.want.has_value()) << c.what;
    // Putting it in place is the caller's.
    if (c.local) {
      // Before commit the file keeps both its bytes and its mtime.
      EXPECT_EQ(testing_support::readFile(path), *c.local) << c.what;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, old)
          << c.what;
    } else {
      // A missing file is not created by the merge itself.
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
    if (!got->staged) continue;
    ASSERT_TRUE(got->staged->commit()) << c.what;
    EXPECT_EQ(testing_support::readFile(path), *c.want) << c.what;
    // Size and CRC describe exactly the text that was committed.
    EXPECT_EQ(got->size, static_cast<std::int64_t>(c.want->size())) << c.what;
    EXPECT_EQ(got->crc, core::crc32Of(*c.want)) << c.what;
    // The same pack once more, over what the first import wrote: nothing to do.
    core::StringReader again(c.incoming);
    // Merging the same entry over the committed result must stage nothing, so a repeat import
    // writes nothing.
    const auto second = core::mergeIndexFile(again, path, allowed, nullptr);
    ASSERT_TRUE(second) << c.what;
    EXPECT_EQ(second->staged, nullptr) << c.what;
  }
}

TEST(MergedIndexFileTest, ReportsFailures) {
  class FailingReader final : public core::Reader {
   public:
    core::Result<std::size_t> read(char*, std::size_t) override {
      // Fails on every read, so the merge cannot get even the first byte of the entry.
      return core::unexpected(core::Error("the pack entry is damaged"));
    }
  };
  TempDir t;
  const std::string path = t / "session_index.jsonl";
  testing_support::writeFile(path, entry("a", "1") + "\n");
  FailingReader failing;
  const auto failed = core::mergeIndexFile(failing, path, {"a"}, nullptr);
  ASSERT_FALSE(failed);
  // The reader's error comes back unchanged, and the index file is left as it was.
  EXPECT_EQ(failed.error().message(), "the pack entry is damaged");
  EXPECT_EQ(testing_support::readFile(path), entry("a", "1") + "\n");

  // A directory where the file should be makes the merge fail instead of counting as a missing
  // file.
  std::filesystem::create_directories(t / "dir/session_index.jsonl");
  core::StringReader in(entry("b", "1"));
  EXPECT_FALSE(core::mergeIndexFile(in, t / "dir/session_index.jsonl", {"b"}, nullptr));
}

TEST(IndexNamesTest, NewestNonEmptyTitleOfEveryThread) {
  TempDir t;
  fixtures::CodexStore store(t / ".codex");
  EXPECT_TRUE(core::indexNames(store.dir()).empty());
  // For "a" the first line wins: .1234 s is later than .12 s, though byte order would pick
  // "early".
  store.writeIndex(entry("a", "2026-12-15T04:15:36.1234Z", "late") + "\n" +
                   entry("a", "2026-12-15T04:15:36.12Z", "early") + "\n" +  // text order would pick this
                   entry("b", "1", "first") + "\n" + entry("b", "1", "same time, later line") + "\n" +
                   entry("b", "2", "") + "\n" +  // never clears
                   R"({"id":"b","thread_name":"typed","updated_at":3})"
                   "\n" +  // wrong type
                   R"({"id":"c","thread_name":"no time"})"
                   "\r\n" +  // CR is blank to JSON
                   "not json\n" +
                   entry("", "9", "no id"));
  // Ties go to the later line, an empty title never replaces one, a numeric updated_at removes the
  // line, a line with no time still names its thread, and an empty id is dropped.
  const auto names = core::indexNames(store.dir());
  EXPECT_EQ(names, (std::unordered_map<std::string, std::string>{
                       {"a", "late"}, {"b", "same time, later line"}, {"c", "no time"}}));
}

// Index files written by the real Codex: every thread gets its title, a merge with itself
// changes nothing, and a filter for one thread keeps exactly its line.
TEST(IndexNamesTest, RealIndexFiles) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared material is absent";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(shared + "/realdata/codex-index")) {
    ++files;
    const std::string data = testing_support::readFile(e.path().string());
    TempDir t;
    fixtures::CodexStore store(t / ".codex");
    store.writeIndex(data);
    const auto names = core::indexNames(store.dir());
    EXPECT_FALSE(names.empty()) << e.path();
    std::unordered_set<std::string> all;
    for (const auto& [id, name] : names) all.insert(id);
    // With every id allowed, merging a file with itself equals merging it with nothing.
    EXPECT_EQ(core::mergeIndex(data, data, all), core::mergeIndex(data, "", {}));
    // Real files are already one trimmed line per thread, so merging leaves them byte-identical.
    EXPECT_EQ(core::mergeIndex(data, "", {}), data) << e.path();  // already one trimmed line per thread
    // The first line with its line feed; filtering on its id must give back just that line, so no
    // other line shares the id.
    const std::string first = data.substr(0, data.find('\n') + 1);
    const auto id = core::parseJson(first);
    ASSERT_TRUE(id) << e.path();
    EXPECT_EQ(core::filterIndex(data, {(*id)["id"].get<std::string>()}), first);
  }
  // Exactly two real index files are expected.
  EXPECT_EQ(files, 2);
  TempDir t;
  fixtures::CodexStore store(t / ".codex");
  store.writeIndex(testing_support::readFile(
      shared + "/realdata/codex-index/akhileswar18-behaviour_lab-session_index.jsonl"));
  // A known id must map to its known title.
  EXPECT_EQ(core::indexNames(store.dir()).at("019cc1e9-6537-70a3-a8cd-d2957e043dd4"),
            "Add snake game feature");
}

}  // namespace
