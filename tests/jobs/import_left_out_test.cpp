// Entries of a pack that cannot be written as they are: a name or a path longer than this
// computer allows, damaged or overlapping data. Each is left out and named, the rest of the pack
// is imported, a re-run and an undo work, verify finds the entry missing. And names that only
// look like a way out (".." inside a name) are ordinary names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/name_limits.h"
#include "core/jobs/catalogue.h"
#include "core/jobs/import.h"
#include "core/jobs/undo.h"
#include "fixtures/claude_store.h"
#include "fixtures/hand_zip.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::readFile;
using testing_support::tree;
using testing_support::writeFile;

// Concatenates s n times; an n of zero or less gives an empty string. The tests use it to build
// names and paths of a chosen byte length, for example repeat("d/", 2100) as 4200 bytes of
// directories.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A hand-made pack of the old computer: its manifest, one conversation, then entries.
std::vector<fixtures::HandEntry> handPack(const ClaudeMove& m, std::vector<fixtures::HandEntry> more) {
  // The file-history entry of the first test uses the same uuid(9), so that snapshot sits under
  // the id of the conversation this pack holds.
  const std::string id = fixtures::uuid(9);
  std::vector<fixtures::HandEntry> entries = {
      {"ferrylog.json", R"({"version":2,"app":"claude","home":")" + m.old + R"("})"},
      {"claude/projects/-x/" + id + ".jsonl", fixtures::claudeLine(m.appDir, id) + "\n"},
  };
  // The extra entries come after the two fixed ones, which keep indices 0 and 1. So an entry's
  // index in the pack is its position in more plus 2, which dataOf in the damage test counts on.
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// What verify found of the entry name; nothing when it does not list it.
std::optional<core::verifyStatus> verified(const core::verifyReport& r, const std::string& name) {
  // Loose files and every conversation's entries go into one list, so a name is found however
  // verify filed it; the first match wins.
  std::vector<core::verifyEntry> all = r.files;
  for (const core::verifyConversation& c : r.conversations)
    all.insert(all.end(), c.entries.begin(), c.entries.end());
  for (const core::verifyEntry& e : all) {
    if (e.name == name) return e.status;
  }
  return std::nullopt;
}

// Fails for each file under root whose name ends with the temporary suffix, so an entry that is
// left out must leave no half-written copy behind.
void expectNoTemporaryFile(const std::string& root) {
  for (const auto& [name, content] : tree(root)) EXPECT_FALSE(name.ends_with(".tidewell-tmp")) << name;
}

TEST(ImportLeftOutTest, DotsInsideANameAreOrdinaryAndARefusedNameIsMissing) {
  ClaudeMove m;
  // Counting from workspace/~/code, the two '..' components climb above the workspace, so this
  // entry is refused. The dots in release..notes.md, v1..v2 and snap..v1 sit inside single names
  // and are kept.
  const std::string refused = "workspace/~/code/../../escape.txt";
  const std::string history = "claude/file-history/" + fixtures::uuid(9) + "/snap..v1";
  writeFile(m.pack, fixtures::handZip(handPack(m, {{"workspace/~/code/app/release..notes.md", "notes"},
                                                   {"workspace/~/code/app/v1..v2/a.md", "a"},
                                                   {history, "snapshot"},
                                                   {refused, "x"}})));
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(m.target + "/app/release..notes.md"), "notes");
  EXPECT_EQ(readFile(m.target + "/app/v1..v2/a.md"), "a");
  EXPECT_EQ(readFile(m.home + "/.claude/file-history/" + fixtures::uuid(9) + "/snap..v1"), "snapshot");
  // Only the refused entry counts as skipped; the three dotted names do not.
  EXPECT_EQ(r->Skipped, 1);

  auto checked = m.verify();
  ASSERT_TRUE(checked) << checked.error().message();
  const core::verifyReport& report = *checked;
  EXPECT_EQ(verified(report, "workspace/~/code/app/v1..v2/a.md"), core::verifyStatus::present);
  EXPECT_EQ(verified(report, history), core::verifyStatus::present);
  // An entry that was refused shows as missing, which is why the report below is not complete.
  EXPECT_EQ(verified(report, refused), core::verifyStatus::missing);
  EXPECT_FALSE(report.complete());
}

TEST(ImportLeftOutTest, NamesAndPathsTooLongForThisComputer) {
  ClaudeMove m;
  const std::string newApp = m.target + "/app";
  // The map sends the old app folder to newApp, so workspace entries under ~/code/app land there.
  writeFile(m.target + "/.ferrylog-map.json", "{\"" + m.appDir + "\": \"" + newApp + "\"}");
  // A different file where a name of 253 bytes goes: the copy beside it must be cut to fit.
  const std::string wide = repeat("名", 83) + ".txt";
  writeFile(newApp + "/" + wide, "mine");
  // The longName entry has a single name of 304 bytes. The deep entry's path runs past 4200 bytes,
  // although none of its names is long.
  const std::string longName = "workspace/~/code/app/" + std::string(300, 'n') + ".txt";
  const std::string deep = "claude/projects/-x/" + repeat("d/", 2100) + "f.jsonl";
  writeFile(m.pack, fixtures::handZip(handPack(m, {{longName, "x"},
                                                   {deep, "{}\n"},
                                                   {"workspace/~/code/app/" + wide, "from the pack"},
                                                   {"workspace/~/code/app/after.txt", "after"}})));
  // Both entries are listed in pack order, and the dry run, the result, its JSON and a re-run must
  // all give this same list.
  const std::vector<std::string> tooLong = {longName, deep};

  auto dry = core::PreviewImport(m.request(), m.host);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ((*dry)["result"]["tooLong"], core::OrderedJson(tooLong));

  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TooLong, tooLong);
  EXPECT_NE(r->Note.find(longName), std::string::npos) << r->Note;
  EXPECT_TRUE(r->NoteWarns);
  // The pack's copy cannot replace "mine", so it goes beside it with a nine-byte suffix. With 83
  // characters that would be 266 bytes and with 81 it would be 256, so the stem is cut to 80: 240
  // + 9 + 4 = 253 bytes.
  EXPECT_EQ(readFile(newApp + "/" + repeat("名", 80) + " (导入).txt"), "from the pack");
  EXPECT_EQ(readFile(newApp + "/after.txt"), "after");
  // Nothing of the deep path is created, not even its first directory.
  EXPECT_FALSE(std::filesystem::exists(m.store.projects() + "/-x/d"));
  EXPECT_EQ(core::toJson(*r)["tooLong"], core::Json(tooLong));

  // A re-run adds nothing, yet it still names both entries, since they remain unwritten.
  auto again = m.run();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Added, 0);
  EXPECT_EQ(again->TooLong, tooLong);
}

// Creates root/ddd.../ddd.../f.jsonl through descriptors, deeper than any path may be.
void plantTooDeep(const std::string& root) {
  std::filesystem::create_directories(root);
  // The loop makes kPathMax / 250 + 1 directories, so their names alone pass kPathMax bytes.
  const std::string name(250, 'd');
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (std::size_t depth = 0; depth <= core::kPathMax / name.size(); ++depth) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    // Each level is opened relative to its parent and the parent's descriptor is then closed. No
    // call ever takes the whole path, which the system would reject once it passes the limit.
    const int below = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(below, 0);
    dir = below;
  }
  const int file = ::openat(dir, "f.jsonl", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  ::close(file);
  ::close(dir);
}

// Such a file already in the store is passed over: the store stays readable.
TEST(ImportLeftOutTest, AFileTooDeepInTheStoreLeavesTheRestReadable) {
  ClaudeMove m;
  plantTooDeep(m.store.projects() + "/-deep");
  auto r = m.run();
  ASSERT_TRUE(r) << r.error().message();
  // The planted file cannot be reached by its path, yet stats and listing still succeed and agree
  // with the import's session count.
  EXPECT_EQ(core::GetStats("claude", m.request().paths, m.host).Sessions, r->Sessions);
  auto list = core::ListConversations("claude", m.request().paths, m.host);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(static_cast<std::int64_t>(list->size()), r->Sessions);
}

// One bad entry among good ones, whatever the damage.
TEST(ImportLeftOutTest, ADamagedEntryIsLeftOutAndTheRestImported) {
  std::string text;
  // A few kilobytes of varied text, long enough that a 40-byte compressed size can hold only part
  // of it.
  for (int i = 0; i < 400; ++i) text += std::to_string(i * 7919) + " ";
  const std::string file = "workspace/~/code/app/bad.txt";
  const std::string conversation = "claude/projects/-x/" + fixtures::uuid(8) + ".jsonl";
  fixtures::HandEntry badCrc{file, text};
  badCrc.recordedCrc = 1;
  fixtures::HandEntry cut{file, text, true};
  // The recorded compressed size of 40 bytes stops the Deflate stream short of its end.
  cut.recordedCompressed = 40;
  fixtures::HandEntry shared{file, text};
  // The index counts across handPack's whole list: the manifest is 0, the conversation 1 and
  // first.txt 2.
  shared.dataOf = 2;  // the data of first.txt
  fixtures::HandEntry badTranscript{conversation, "{}\n"};
  badTranscript.recordedCrc = 1;
  const struct {
    std::string what;
    fixtures::HandEntry bad;
  } cases[] = {
      {"a bad CRC-32", badCrc},
      {"Deflate data cut short", cut},
      {"data shared with another entry", shared},
      {"a transcript with a bad CRC-32", badTranscript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh ClaudeMove, so none sees what an earlier case imported.
    ClaudeMove m;
    writeFile(m.pack, fixtures::handZip(handPack(m, {{"workspace/~/code/app/first.txt", text},
                                                     c.bad,
                                                     {"workspace/~/code/app/after.txt", "after"}})));
    auto r = m.run();
    ASSERT_TRUE(r) << r.error().message();
    // Only the bad entry is named as damaged. In the shared case first.txt, whose data the bad
    // entry points at, is still imported whole.
    EXPECT_EQ(r->Damaged, std::vector<std::string>{c.bad.name});
    EXPECT_NE(r->Note.find(c.bad.name), std::string::npos) << r->Note;
    EXPECT_EQ(readFile(m.target + "/app/first.txt"), text);
    EXPECT_EQ(readFile(m.target + "/app/after.txt"), "after");
    expectNoTemporaryFile(m.t.path());

    auto checked = m.verify();
    ASSERT_TRUE(checked) << checked.error().message();
    const core::verifyReport& report = *checked;
    EXPECT_EQ(verified(report, c.bad.name), core::verifyStatus::missing);
    EXPECT_EQ(verified(report, "workspace/~/code/app/after.txt"), core::verifyStatus::present);

    auto again = m.run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->Added, 0);
    // The damaged entry is reported again on every run, because it is never written.
    EXPECT_EQ(again->Damaged, std::vector<std::string>{c.bad.name});

    core::undoRequest undo;
    undo.app = "claude";
    undo.paths = m.request().paths;
    auto undone = core::Undo(undo, m.host);
    ASSERT_TRUE(undone) << undone.error().message();
    // Undo neither keeps nor leaves unchecked any file, and it removes what the import added,
    // after.txt among them.
    EXPECT_TRUE(undone->kept.empty());
    EXPECT_TRUE(undone->unchecked.empty());
    EXPECT_FALSE(std::filesystem::exists(m.target + "/app/after.txt"));
    expectNoTemporaryFile(m.t.path());
  }
}

}  // namespace
