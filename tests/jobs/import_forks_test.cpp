// A conversation carried to a new computer, gone on with there, gone on with on the old one and
// carried over again: the import compares the two copies by their lines. A copy that holds
// every line of the other wins, the pack's after a backup; two copies that each went on keep
// the local one as it is and add the pack's as a conversation of its own, a fork, which the
// dry run, verify and undo see as the import made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/codex/rollout.h"
#include "core/jobs/import.h"
#include "core/jobs/undo.h"
#include "core/jobs/verify.h"
#include "fixtures/codex_store.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::projectOf;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::int64_t kMinute = 60 * core::kNanosPerSecond;
constexpr std::string_view kOldTurn = "turn on the old computer";
constexpr std::string_view kNewTurn = "turn on the new computer";

enum class outcome { kept, replaced, forked };

struct forkCase {
  const char* name;
  bool localGoesOn;  // a turn added here after the first import
  bool packGoesOn;   // a turn added on the old computer, then packed again
  bool recent;       // the local copy changed a minute ago (else an hour ago)
  bool emptyLocal;   // the local copy emptied
  outcome want;
};

const forkCase kCases[] = {
    {"equal", false, false, false, false, outcome::kept},
    {"localAhead", true, false, false, false, outcome::kept},
    {"packAhead", false, true, false, false, outcome::replaced},
    {"diverged", true, true, false, false, outcome::forked},
    {"packAheadOfARecentCopy", false, true, true, false, outcome::forked},
    {"localAheadAndRecent", true, false, true, false, outcome::kept},
    {"emptyLocal", false, false, false, true, outcome::replaced},
};

// A line added at the end of a transcript; of a compressed one, as a frame of its own.
void append(const std::string& path, std::string_view line) {
  const std::string added = std::string(line) + "\n";
  writeFile(path, readFile(path) + (path.ends_with(".zst") ? fixtures::zstdFrame(added) : added));
}

// A transcript's text, decompressed when its name ends with ".zst"; empty when it cannot be read.
std::string textOf(const std::string& path) {
  auto file = core::FileReader::open(path);
  if (!file) return "";
  auto text = core::openRollout(path, std::move(*file));
  if (!text) return "";
  return core::readAll(**text).value_or("");
}

// The files below dir whose names end with suffix, relative.
std::set<std::string> filesIn(const std::string& dir, std::string_view suffix) {
  std::set<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (e.is_regular_file() && rel.ends_with(suffix)) out.insert(rel);
  }
  return out;
}

// One app's side of the story: a conversation a imported once, then gone on with.
struct ClaudeSide {
  ClaudeMove m;
  std::string project = m.store.projects() + "/" + projectOf(m.target + "/app");

  bool ready() { return m.run().has_value(); }
  std::string id() const { return m.a; }
  std::string local() const { return project + "/" + m.a + ".jsonl"; }
  std::string transcripts() const { return project; }
  void localGoesOn() { append(local(), fixtures::claudeLine(m.target + "/app", m.a, std::string(kNewTurn))); }
  // Packed again, after a turn on the old computer when more.
  void repack(bool more) {
    if (more) {
      append(m.oldStore.projects() + "/" + core::claudeProjectName(m.appDir) + "/" + m.a + ".jsonl",
             fixtures::claudeLine(m.appDir, m.a, std::string(kOldTurn)));
    }
    m.exportPack();
  }
  core::importRequest request() const { return m.request(); }
  const core::FakeHost& host() const { return m.host; }
  // Where the fork's title shows.
  std::string titled(const std::string& fork) const { return readFile(project + "/" + fork + ".jsonl"); }
};

struct CodexSide {
  TempDir t;
  std::string old = t / "home/ana", home = t / "home/bo";
  core::FakeHost oldHost = testing_support::fakeHost(old), hostHere = testing_support::fakeHost(home);
  fixtures::CodexStore oldStore{old + "/.codex"};
  fixtures::CodexStore store{home + "/.codex"};
  std::string a = fixtures::threadId(1);
  std::string oldRollout;
  bool zst = false;  // the old computer's rollout compressed

  bool ready() {
    if (!oldStore.createDatabase()) return false;
    oldRollout = oldStore.addRollout(a, fixtures::sessionMetaLine(a, old + "/work/app") + "\n", zst);
    oldStore.addThread({.id = a, .cwd = old + "/work/app", .rolloutPath = oldRollout});
    oldStore.writeIndex(R"({"id":")" + a +
                        R"(","thread_name":"Title A","updated_at":"2025-01-01T00:00:00Z"})"
                        "\n");
    exportPack();
    return core::Import(request(), hostHere).has_value();
  }
  void exportPack() {
    core::exportRequest e;
    e.app = "codex";
    e.paths = {old + "/.claude", old + "/.codex"};
    e.dest = t / "codex.zip";
    ASSERT_TRUE(core::Export(e, oldHost));
  }
  std::string id() const { return a; }
  // The thread's rollout here, wherever it lies.
  std::string local() const {
    for (const std::string dir : {"sessions", "archived_sessions"}) {
      for (const std::string& rel : filesIn(store.path(dir), "")) {
        if (rel.find(a) != std::string::npos) return store.path(dir) + "/" + rel;
      }
    }
    return "";
  }
  std::string transcripts() const { return store.path("sessions"); }
  static std::string turn(std::string_view text) {
    return R"({"type":"response_item","payload":{"type":"message","text":")" + std::string(text) + R"("}})";
  }
  void localGoesOn() { append(local(), turn(kNewTurn)); }
  void repack(bool more) {
    if (more) append(oldRollout, turn(kOldTurn));
    exportPack();
  }
  core::importRequest request() const {
    core::importRequest r;
    r.app = "codex";
    r.paths = {home + "/.claude", home + "/.codex"};
    r.pack = t / "codex.zip";
    r.target = t / "target";
    return r;
  }
  const core::FakeHost& host() const { return hostHere; }
  std::string titled(const std::string&) const { return readFile(store.path("session_index.jsonl")); }
  // Undoes the newest import.
  core::Result<core::undoReport> undo() const {
    core::undoRequest r;
    r.app = "codex";
    r.paths = request().paths;
    return core::Undo(r, hostHere);
  }
};

template <class Side>
void runTable() {
  for (const forkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Side side;
    if (!side.ready()) GTEST_SKIP() << "needs the shared state database";
    const std::string local = side.local();
    ASSERT_FALSE(local.empty());
    if (c.emptyLocal) writeFile(local, "");
    if (c.localGoesOn) side.localGoesOn();
    // Always another pack: what an import of the same pack wrote is its own to finish.
    side.repack(c.packGoesOn);
    testing_support::setMtime(local, side.host().nowNanos() - (c.recent ? kMinute : 60 * kMinute));
    const std::string before = readFile(local);
    const auto transcriptsBefore = filesIn(side.transcripts(), ".jsonl");

    auto r = core::Import(side.request(), side.host());
    ASSERT_TRUE(r) << r.error().message();
    const auto transcriptsAfter = filesIn(side.transcripts(), ".jsonl");
    std::vector<std::string> added;
    for (const std::string& rel : transcriptsAfter) {
      if (!transcriptsBefore.contains(rel)) added.push_back(rel);
    }
    EXPECT_EQ(r->Updated, c.want == outcome::replaced ? 1 : 0);
    EXPECT_EQ(r->Forked, c.want == outcome::forked ? 1 : 0);
    EXPECT_EQ(r->Note.find("在两台电脑上都有新内容") != std::string::npos, c.want == outcome::forked)
        << r->Note;
    if (c.want != outcome::replaced) {
      EXPECT_EQ(readFile(local), before);
    } else {
      if (c.packGoesOn) {
        EXPECT_NE(readFile(local).find(kOldTurn), std::string::npos);
      }
      EXPECT_NE(readFile(local).find(side.id()), std::string::npos);
    }
    if (c.want != outcome::forked) {
      EXPECT_TRUE(added.empty()) << added.front();
      continue;
    }
    // The fork: the pack's copy under a new id, every mention of the old one changed, its title
    // marked with the computer it came from.
    ASSERT_FALSE(added.empty());
    const std::string forkText = readFile(side.transcripts() + "/" + added.front());
    EXPECT_NE(forkText.find(kOldTurn), std::string::npos) << forkText;
    EXPECT_EQ(forkText.find(kNewTurn), std::string::npos) << forkText;
    EXPECT_EQ(forkText.find(side.id()), std::string::npos) << forkText;
    std::string fork = std::filesystem::path(added.front()).stem().string();
    fork = fork.substr(fork.size() - side.id().size());
    EXPECT_NE(added.front().find(fork), std::string::npos);
    EXPECT_NE(forkText.find(fork), std::string::npos) << forkText;
    const std::string titled = side.titled(fork);
    EXPECT_NE(titled.find("（来自 testbox）"), std::string::npos) << titled;
  }
}

TEST(ImportForksTest, ClaudeCopiesComparedByTheirLines) {
  runTable<ClaudeSide>();
}

TEST(ImportForksTest, CodexCopiesComparedByTheirLines) {
  runTable<CodexSide>();
}

// Where a thread's rollout lies here when the pack comes.
enum class held { archived, compressed, compressedInBoth, compressedInPack };

// A Codex thread held here elsewhere than the pack's rollout would go, or compressed, is
// compared where it lies: replaced there (still archived, still compressed) or forked, as the
// dry run and verify say, and undo takes either back.
void heldElsewhereRow(held where, const forkCase& c) {
  CodexSide side;
  side.zst = where == held::compressedInBoth || where == held::compressedInPack;
  if (!side.ready()) GTEST_SKIP() << "needs the shared state database";
  // The copy the import made, held here as if Codex had archived, compressed or decompressed it:
  // the import undone, so that no import relies on the file.
  const std::string imported = side.local(), copy = readFile(imported), plain = textOf(imported);
  ASSERT_TRUE(side.undo());
  std::string local = imported;
  if (where == held::archived)
    local = side.store.path("archived_sessions/" + std::filesystem::path(imported).filename().string());
  if (where == held::compressed) local += ".zst";
  if (where == held::compressedInPack) local.resize(local.size() - 4);
  writeFile(local, where == held::compressed         ? fixtures::zstdFrame(copy)
                   : where == held::compressedInPack ? plain
                                                     : copy);
  ASSERT_EQ(side.local(), local);
  if (c.localGoesOn) side.localGoesOn();
  side.repack(c.packGoesOn);
  testing_support::setMtime(local, side.host().nowNanos() - 60 * kMinute);
  const std::string before = readFile(local);
  const auto transcriptsBefore = filesIn(side.transcripts(), ".jsonl");

  auto dry = core::PreviewImport(side.request(), side.host());
  ASSERT_TRUE(dry) << dry.error().message();
  core::OrderedJson row = core::OrderedJson::object();
  for (const auto& e : (*dry)["entries"]) {
    if (e["name"].get<std::string>().find(side.id()) != std::string::npos) row = e;
  }
  const char* action = c.want == outcome::kept ? "skip" : c.want == outcome::replaced ? "update" : "fork";
  EXPECT_EQ(row.value("action", ""), action) << row.dump();
  if (c.want != outcome::forked) {
    EXPECT_EQ(row.value("dest", ""), local) << row.dump();
  }
  if (c.want == outcome::kept) {
    EXPECT_EQ(row.value("why", ""), "这里的副本已经有压缩包里的每一行") << row.dump();
  }

  auto r = core::Import(side.request(), side.host());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Updated, c.want == outcome::replaced ? 1 : 0);
  EXPECT_EQ(r->Forked, c.want == outcome::forked ? 1 : 0);
  std::vector<std::string> added;
  for (const std::string& rel : filesIn(side.transcripts(), ".jsonl")) {
    if (!transcriptsBefore.contains(rel)) added.push_back(side.transcripts() + "/" + rel);
  }
  ASSERT_EQ(added.size(), c.want == outcome::forked ? 1U : 0U);
  // The copy here, in its place and form: what it was, or the pack's with every line of it.
  const std::string text = textOf(local);
  EXPECT_EQ(text.find(kNewTurn) != std::string::npos, c.localGoesOn) << text;
  EXPECT_EQ(text.find(kOldTurn) != std::string::npos, c.want == outcome::replaced) << text;
  if (c.want != outcome::replaced) {
    EXPECT_EQ(readFile(local), before);
  }
  if (c.want == outcome::forked) {
    const std::string forkText = readFile(added.front());
    EXPECT_NE(forkText.find(kOldTurn), std::string::npos) << forkText;
    EXPECT_EQ(forkText.find(side.id()), std::string::npos) << forkText;
    EXPECT_NE(side.titled("").find("（来自 testbox）"), std::string::npos);
  }

  core::verifyRequest v;
  v.app = "codex";
  v.paths = side.request().paths;
  v.pack = side.request().pack;
  v.target = side.request().target;
  auto checked = core::Verify(v, side.host());
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_EQ(checked->conversations.size(), 1U);
  const core::verifyConversation& found = checked->conversations.front();
  EXPECT_EQ(found.fork.empty(), c.want != outcome::forked);
  ASSERT_EQ(found.entries.size(), 1U);
  EXPECT_EQ(found.entries.front().status, core::verifyStatus::present);
  EXPECT_EQ(found.entries.front().local, c.want == outcome::forked ? added.front() : local);

  if (c.want == outcome::kept) return;
  auto undone = side.undo();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(readFile(local), before);
  for (const std::string& path : added) EXPECT_FALSE(core::fileExists(path)) << path;
}

TEST(ImportForksTest, CodexCopyArchivedOrCompressedComparedWhereItLies) {
  const std::pair<held, const char*> places[] = {
      {held::archived, "archived here"},
      {held::compressed, "compressed here"},
      {held::compressedInBoth, "compressed in the pack and here"},
      {held::compressedInPack, "compressed in the pack, plain here"},
  };
  for (const auto& [where, placeName] : places) {
    for (const forkCase& c : kCases) {
      if (c.recent || c.emptyLocal || !(c.localGoesOn || c.packGoesOn)) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + placeName);
      heldElsewhereRow(where, c);
    }
  }
}

// The dry run, the import and verify decide alike; a second import of the same pack finds the
// fork it made; undo takes the fork away with the rest of its import.
TEST(ImportForksTest, DryRunVerifyAndUndoAgreeWithTheImport) {
  ClaudeSide side;
  ASSERT_TRUE(side.ready());
  side.localGoesOn();
  side.repack(true);
  testing_support::setMtime(side.local(), side.host().nowNanos() - 60 * kMinute);
  const std::string before = readFile(side.local());

  auto dry = core::PreviewImport(side.request(), side.host());
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ((*dry)["result"]["forked"], 1);
  auto r = core::Import(side.request(), side.host());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Forked, 1);

  auto checked = side.m.verify();
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_TRUE(checked->complete()) << core::writeJson(core::verifyJson(*checked));
  std::string fork;
  for (const core::verifyConversation& c : checked->conversations) {
    if (c.id == side.id()) fork = c.fork;
  }
  ASSERT_FALSE(fork.empty());
  const std::string forkPath = side.project + "/" + fork + ".jsonl";
  ASSERT_TRUE(core::fileExists(forkPath));
  // Its sub-agents and file-history under its own id, and a desktop record with its title.
  EXPECT_TRUE(core::fileExists(side.project + "/" + fork + "/subagents/agent-1.jsonl"));
  EXPECT_EQ(readFile(side.m.home + "/.claude/file-history/" + fork + "/snap@v1"), "snapshot");
  const std::string record = readFile(side.m.app.folder("acct-bo", "inner") + "/local_" + fork + ".json");
  EXPECT_NE(record.find("（来自 testbox）"), std::string::npos) << record;

  auto again = core::Import(side.request(), side.host());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Added + again->Updated + again->Forked, 0);

  core::undoRequest undo;
  undo.app = "claude";
  undo.paths = side.request().paths;
  auto undone = core::Undo(undo, side.host());
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_FALSE(core::fileExists(forkPath));
  EXPECT_FALSE(core::fileExists(side.m.home + "/.claude/file-history/" + fork + "/snap@v1"));
  EXPECT_EQ(readFile(side.local()), before);
}

// A name given here to a Codex fork stays when the same pack is imported again: the index line
// that names the fork is as old as the pack's copy, whenever it is imported.
TEST(ImportForksTest, ANameGivenToAForkOutlivesAnotherImport) {
  CodexSide side;
  if (!side.ready()) GTEST_SKIP() << "needs the shared state database";
  side.localGoesOn();
  // The old computer's turn, an hour before the import.
  append(side.oldRollout, CodexSide::turn(kOldTurn));
  testing_support::setMtime(side.oldRollout, side.hostHere.nowNanos() - 60 * kMinute);
  side.exportPack();
  auto r = core::Import(side.request(), side.host());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Forked, 1);
  // The name each thread of the index has last.
  const auto names = [&] {
    std::map<std::string, std::string> out;
    std::istringstream lines(readFile(side.store.path("session_index.jsonl")));
    for (std::string line; std::getline(lines, line);) {
      if (const auto j = core::parseJson(line)) out[(*j)["id"]] = (*j)["thread_name"];
    }
    return out;
  };
  std::string fork;
  for (const auto& [id, name] : names()) {
    if (name.find("（来自 testbox）") != std::string::npos) fork = id;
  }
  ASSERT_FALSE(fork.empty()) << readFile(side.store.path("session_index.jsonl"));

  const std::int64_t named = side.hostHere.nowNanos() + kMinute;
  append(side.store.path("session_index.jsonl"), R"({"id":")" + fork +
                                                     R"(","thread_name":"Named here","updated_at":")" +
                                                     core::rfc3339(side.hostHere, named) + R"("})");
  side.hostHere.now = named + kMinute;
  auto again = core::Import(side.request(), side.host());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Forked, 0);
  EXPECT_EQ(names()[fork], "Named here") << readFile(side.store.path("session_index.jsonl"));
}

// The same pack into a second target: the conversation is compared with the copy the first
// import left, in its project folder; its id is never filed twice.
TEST(ImportForksTest, ASecondTargetNeverFilesAnIdTwice) {
  ClaudeSide side;
  ASSERT_TRUE(side.ready());
  auto r = side.m.run(side.m.t / "second");
  ASSERT_TRUE(r) << r.error().message();
  std::map<std::string, int> byName;
  for (const std::string& rel : filesIn(side.m.store.projects(), ".jsonl")) {
    if (rel.find("/subagents/") == std::string::npos)
      ++byName[std::filesystem::path(rel).filename().string()];
  }
  for (const auto& [name, n] : byName) EXPECT_EQ(n, 1) << name;
}

}  // namespace
