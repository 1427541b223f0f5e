/*
 * Tests how the outputs job finds files that agent sessions wrote outside the folders being
 * packed, and how it names them. claudeWrittenPaths and codexWrittenPaths pull written paths out
 * of transcript and rollout streams. They are checked on hand-built lines and on real data, where
 * the expected paths come from a separate walk of each parsed line. outputKey, insideAny and
 * inSkipDir turn a path into a pack key or filter it out, in both Windows and POSIX path styles.
 * addOutputs joins these over a list of transcripts on disk and returns a count and byte total,
 * which the generated-store fixture checks against what real programs left.
 */
#include "core/jobs/outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/stores/workspace.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using core::FakeHost;
using core::FileMap;
using core::Json;
using core::PathStyle;
using testing_support::TempDir;
using testing_support::writeFile;

// Each call makes one assistant line holding a single tool_use item with the given tool name and
// input. The trailing newline lets several results be appended into one stream.
std::string claudeLine(const std::string& tool, const Json& input) {
  const Json item = {{"type", "tool_use"}, {"id", "toolu_01"}, {"name", tool}, {"input", input}};
  const Json line = {{"type", "assistant"},
                     {"message", {{"role", "assistant"}, {"content", Json::array({item})}}}};
  return core::writeJson(line) + "\n";
}

// The text is wrapped in a StringReader because the parser reads a stream. The result keeps the
// parser's own order, so tests can check line order.
std::vector<std::string> claudePaths(const std::string& text) {
  core::StringReader in(text);
  return core::claudeWrittenPaths(in);
}

// Unlike claudePaths, the result is sorted, because the codex tests only compare paths as a
// multiset.
std::vector<std::string> codexPaths(const std::string& text) {
  core::StringReader in(text);
  auto paths = core::codexWrittenPaths(in);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Takes the vector by value, so the caller's copy keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every *.jsonl below the given folders of the shared real data.
std::vector<std::string> realFiles(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& rel : dirs) {
    // A folder missing from the shared data is skipped here. The EXPECT_FALSE on the result then
    // catches the case where none was found at all.
    const std::string dir = testing_support::sharedDir() + "/realdata/" + rel;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ".jsonl") out.push_back(e.path().string());
    }
  }
  // Sorting fixes the order in which files are checked, so failures are reported the same way on
  // every run.
  std::sort(out.begin(), out.end());
  return out;
}

// Reads every real file below dirs with read and compares the result with what expect finds
// in the file's parsed lines (in order, or as a multiset); returns how many paths were expected.
std::size_t checkRealFiles(const std::vector<std::string>& dirs,
                           const std::function<void(const Json&, std::vector<std::string>&)>& expect,
                           const std::function<std::vector<std::string>(core::Reader&)>& read, bool ordered) {
  const auto files = realFiles(dirs);
  // Without this, an empty data set would let every caller's comparison pass with nothing checked.
  EXPECT_FALSE(files.empty());
  std::size_t total = 0;
  for (const std::string& path : files) {
    std::vector<std::string> want;
    const std::string data = testing_support::readFile(path);
    // Splits on '\n' only. A final line with no newline still ends at data.size() and is parsed.
    for (std::size_t start = 0; start < data.size();) {
      std::size_t nl = data.find('\n', start);
      if (nl == std::string::npos) nl = data.size();
      // Parsing with exceptions off turns an unreadable line into a discarded value. Such a line
      // adds nothing to want, so the expectation assumes a broken line names no paths.
      const Json v = Json::parse(data.begin() + static_cast<std::ptrdiff_t>(start),
                                 data.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false);
      if (!v.is_discarded()) expect(v, want);
      start = nl + 1;
    }
    auto reader = core::FileReader::open(path);
    // A file that cannot be opened counts as a failure, and the loop goes on to the next file.
    if (!reader) {
      ADD_FAILURE() << path;
      continue;
    }
    const auto got = read(**reader);
    // Unordered comparison still sorts both vectors rather than building sets, so a path found
    // twice must also be expected twice.
    if (ordered) {
      EXPECT_EQ(got, want) << path;
    } else {
      EXPECT_EQ(sorted(got), sorted(want)) << path;
    }
    // The total counts expected paths, not files. Callers use it to show that the real data
    // actually held some writes.
    total += want.size();
  }
  return total;
}

TEST(ClaudeWrittenPathsTest, TakesThePathsOfWriteToolCalls) {
  std::string text;
  // Read is not a write tool, so its path must not appear.
  text += claudeLine("Read", {{"file_path", "/read/only.txt"}});
  text += claudeLine("Write", {{"file_path", "/a.txt"}, {"content", "x"}});
  text += claudeLine("NotebookEdit", {{"notebook_path", "/n.ipynb"}, {"new_source", "y"}});
  // MultiEdit carries both keys here. The expected result lists /m1 before /m2: the file_path
  // value comes before the notebook_path value.
  text += claudeLine("MultiEdit", {{"notebook_path", "/m2"}, {"file_path", "/m1"}});
  // An empty path is dropped rather than reported.
  text += claudeLine("Edit", {{"file_path", ""}});
  // A non-string file_path is ignored, and the line does not fail.
  text += claudeLine("Write", {{"file_path", 42}});
  // Tool names are matched with their case, so "write" names no output.
  text += claudeLine("write", {{"file_path", "/lower-case-tool"}});
  // A user message whose plain text mentions tool_use and file_path must not be matched as if it
  // were a tool call.
  text += R"({"type":"user","message":{"content":"plain text naming \"tool_use\" and file_path\""}})"
          "\n";
  // The JSON of this line is cut off before it closes, so its path is not expected.
  text += R"({"message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"/broken")"
          "\n";
  // Stray invalid bytes in another item do not lose the line.
  std::string invalid = claudeLine("Write", {{"file_path", "/after-bad-bytes"}});
  // Swaps the 8 characters of the item id for 6 bytes that are not valid UTF-8. The Write item in
  // the same line must still be read.
  invalid.replace(invalid.find("toolu_01"), 8, "tool\xff\xfe");
  text += invalid;
  // So does a lone surrogate escape, as a cut emoji leaves it.
  text += claudeLine("Write", {{"content", "cut \xf0"}, {"file_path", "/after-lone-surrogate"}});
  text.replace(text.find("cut \\ufffd"), 10, "cut \\udc00");
  // A line far longer than the 1 MiB read buffer.
  text += claudeLine("Write", {{"content", std::string(3 << 20, 'q')}, {"file_path", "/big"}});
  std::string last = claudeLine("Edit", {{"file_path", "/last"}});
  // Removing the final newline checks that a last line with no line end is still read.
  last.pop_back();
  text += last;

  // The expected order is the order of the lines, which shows the parser keeps input order.
  EXPECT_EQ(claudePaths(text),
            (std::vector<std::string>{"/a.txt", "/n.ipynb", "/m1", "/m2", "/after-bad-bytes",
                                      "/after-lone-surrogate", "/big", "/last"}));
}

TEST(ClaudeWrittenPathsTest, RealTranscripts) {
  // These tests need the shared real data and skip instead of failing when it is absent.
  if (testing_support::sharedDir().empty()) GTEST_SKIP() << "shared real data absent";
  // Expected: every write-tool call anywhere in a line, found by a plain walk of the JSON.
  std::function<void(const Json&, std::vector<std::string>&)> walk = [&](const Json& v,
                                                                         std::vector<std::string>& want) {
    const std::string* type = core::jsonString(v, "type");
    const std::string* name = core::jsonString(v, "name");
    const Json* input = core::jsonObject(v, "input");
    if (type && *type == "tool_use" && name && input &&
        (*name == "Write" || *name == "Edit" || *name == "MultiEdit" || *name == "NotebookEdit")) {
      // Checks file_path before notebook_path, matching the order seen in the MultiEdit case
      // above.
      for (const char* key : {"file_path", "notebook_path"}) {
        const std::string* p = core::jsonString(*input, key);
        if (p && !p->empty()) want.push_back(*p);
      }
    }
    if (v.is_structured()) {
      for (const Json& child : v) walk(child, want);
    }
  };
  // Ordered comparison: claudeWrittenPaths must return paths in the same order as this walk finds
  // them line by line.
  const std::size_t total = checkRealFiles(
      {"claude", "generated/fs/home/mika/.claude/projects"}, walk,
      [](core::Reader& in) { return core::claudeWrittenPaths(in); }, true);
  // Requires more than 20 expected paths, so the match is not passed on data with almost no
  // writes.
  EXPECT_GT(total, 20u);
}

std::string jsonLine(const Json& v) {
  return core::writeJson(v) + "\n";
}

// Covers each line form that names a written file, and several that must not.
TEST(CodexWrittenPathsTest, PatchHeadersAndFileChanges) {
  // The patch mixes CRLF, LF and a stray "\r\r\n". Expected results show that surrounding spaces
  // and carriage returns are trimmed ("spaced name.txt"). They also show that both a moved file's
  // old and new names count, while Delete File names nothing.
  const Json patch = {{"type", "response_item"},
                      {"payload",
                       {{"type", "custom_tool_call"},
                        {"name", "apply_patch"},
                        {"input",
                         "*** Begin Patch\r\n*** Update File: src/app.py\r\n@@\n-a\n+b\n*** Update File: "
                         "old/name.py\n*** Move to: new/name.py\n*** Delete File: gone.py\n*** Add File:   "
                         "spaced name.txt  \r\r\n*** End Patch"}}}};
  // A FileChange payload whose change keeps its path one level down, under detail.
  const Json nested = {
      {"type", "event_msg"},
      {"payload", {{"type", "FileChange"}, {"changes", {{{"detail", {{"path", "/x/nested.txt"}}}}}}}}};
  // The item.completed form: a file_change item with a plain path per change.
  const Json exec = {
      {"type", "item.completed"},
      {"item", {{"type", "file_change"}, {"changes", {{{"path", "/tmp/a.txt"}, {"kind", "add"}}}}}}};
  // The type only resembles a change, so its path is not expected.
  const Json notChange = {{"type", "fileChanged-elsewhere"}, {"path", "/not/a/change.txt"}};
  // The patch is carried as a shell command inside a JSON string of arguments. It is only found if
  // the arguments string is parsed again.
  const Json carried = {
      {"type", "function_call"},
      {"name", "shell"},
      {"arguments", core::writeJson(Json{{"command",
                                          {"apply_patch",
                                           "*** Begin Patch\n*** Add File: carried.txt\n+x\n"
                                           "*** End Patch\n"}}})}};
  // Tool arguments whose JSON carries a lone surrogate escape still name their patch.
  const Json cut = {
      {"type", "function_call"},
      {"name", "shell"},
      {"arguments",
       R"({"command":["apply_patch","*** Begin Patch\n*** Add File: cut.txt\n+\udc00\n*** End Patch\n"]})"}};
  // A patch spelled inside program text has no real line breaks: nothing is written by it.
  const Json code = {{"type", "custom_tool_call"},
                     {"name", "exec"},
                     {"input", "const p = \"*** Begin Patch\\n*** Update File: js.txt\\n\";"}};

  // The last line is unterminated JSON. Its "*** Add File: x" text must not be taken as a header.
  const std::string text = jsonLine(patch) + jsonLine(nested) + jsonLine(exec) + jsonLine(notChange) +
                           jsonLine(carried) + jsonLine(cut) + jsonLine(code) +
                           "{\"broken\": \"*** Add File: x\"\n";
  // Both sides are sorted: codexPaths sorts, and the expected list is passed through sorted.
  EXPECT_EQ(codexPaths(text), sorted({"src/app.py", "old/name.py", "new/name.py", "spaced name.txt",
                                      "/x/nested.txt", "/tmp/a.txt", "carried.txt", "cut.txt"}));
}

TEST(CodexWrittenPathsTest, RealRollouts) {
  if (testing_support::sharedDir().empty()) GTEST_SKIP() << "shared real data absent";
  // Expected from the two forms the real programs write: the input of an apply_patch call, and
  // the changes of an exec stream's file_change item.
  const auto expect = [](const Json& v, std::vector<std::string>& want) {
    const Json* payload = core::jsonObject(v, "payload");
    const std::string* type = payload ? core::jsonString(*payload, "type") : nullptr;
    const std::string* name = payload ? core::jsonString(*payload, "name") : nullptr;
    const std::string* input = payload ? core::jsonString(*payload, "input") : nullptr;
    if (type && *type == "custom_tool_call" && name && *name == "apply_patch" && input) {
      std::size_t pos = 0;
      // Lines are split on '\n' only, and each header is found with a prefix test (rfind at
      // position 0). Delete File headers are not expected.
      while (pos < input->size()) {
        std::size_t nl = input->find('\n', pos);
        if (nl == std::string::npos) nl = input->size();
        const std::string line = input->substr(pos, nl - pos);
        for (const std::string h : {"*** Add File: ", "*** Update File: ", "*** Move to: "}) {
          if (line.rfind(h, 0) == 0) want.push_back(line.substr(h.size()));
        }
        pos = nl + 1;
      }
    }
    const Json* item = core::jsonObject(v, "item");
    const std::string* itemType = item ? core::jsonString(*item, "type") : nullptr;
    const Json* changes = item ? core::jsonArray(*item, "changes") : nullptr;
    // Every change of a file_change item adds its path to the expectation.
    if (itemType && *itemType == "file_change" && changes) {
      for (const Json& c : *changes) want.push_back(*core::jsonString(c, "path"));
    }
  };
  // Compared unordered: the two forms can be reported in a different order than they appear.
  const std::size_t total = checkRealFiles(
      {"codex", "generated/fs/home/mika/.codex/sessions"}, expect,
      [](core::Reader& in) { return core::codexWrittenPaths(in); }, false);
  // Requires more than five expected paths, so the real rollouts did exercise the parser.
  EXPECT_GT(total, 5u);
}

// Returns a copy of the fake host with its path style replaced, so one test can use both styles.
FakeHost styledHost(PathStyle style, const std::string& home) {
  FakeHost h = testing_support::fakeHost(home);
  h.pathStyle = style;
  return h;
}

TEST(OutputRulesTest, NamesInsideAndSkipFoldersInBothStyles) {
  // On Windows, the home prefix matches whatever the case ("c:\USERS\ana") and maps to "~". A path
  // on another drive goes under its uppercased letter ("d:" becomes "D").
  const FakeHost win = styledHost(PathStyle::windows(), R"(C:\Users\ana)");
  EXPECT_EQ(core::outputKey(win, R"(C:\Users\ana\Desktop\r.md)"), "external/~/Desktop/r.md");
  EXPECT_EQ(core::outputKey(win, R"(c:\USERS\ana\notes.txt)"), "external/~/notes.txt");
  EXPECT_EQ(core::outputKey(win, R"(d:\notes\a.txt)"), "external/D/notes/a.txt");
  // A share path has no drive and no home, so it gets no key.
  EXPECT_EQ(core::outputKey(win, R"(\\server\share\r.md)"), std::nullopt);
  const FakeHost posix = styledHost(PathStyle::posix(), "/home/mika");
  EXPECT_EQ(core::outputKey(posix, "/home/mika/Documents/calc-notes.md"),
            "external/~/Documents/calc-notes.md");
  // A POSIX path outside home goes under "_" with its leading slash dropped. A relative path gets
  // no key.
  EXPECT_EQ(core::outputKey(posix, "/srv/mika/x.txt"), "external/_/srv/mika/x.txt");
  EXPECT_EQ(core::outputKey(posix, "relative.txt"), std::nullopt);

  const std::vector<std::string> winFolders = {"", R"(C:\SRC\app\)", R"(C:\Users\ana\.codex)"};
  EXPECT_TRUE(core::insideAny(win, R"(c:\src\app\x.py)", winFolders));
  EXPECT_TRUE(core::insideAny(win, R"(C:\Users\ana\.codex\AGENTS.md)", winFolders));
  // The folder itself is not inside itself. A name that only extends the folder's last part
  // (application) is not inside it either.
  EXPECT_FALSE(core::insideAny(win, R"(C:\src\app)", winFolders));
  EXPECT_FALSE(core::insideAny(win, R"(C:\src\application\x)", winFolders));
  // An empty folder list entry does not act as a root that holds every path.
  EXPECT_FALSE(core::insideAny(win, R"(D:\x)", {""}));
  EXPECT_TRUE(core::insideAny(posix, "/srv/app/x", {"/srv/app/"}));
  // POSIX comparison keeps case unless the style is built with posix(true), as on the next line.
  EXPECT_FALSE(core::insideAny(posix, "/srv/App/x", {"/srv/app"}));
  EXPECT_TRUE(core::insideAny(styledHost(PathStyle::posix(true), "/Users/me"), "/srv/App/x", {"/srv/app"}));

  EXPECT_TRUE(core::inSkipDir(win, R"(C:\a\node_modules\b\x.js)"));
  EXPECT_TRUE(core::inSkipDir(win, R"(C:\a\.venv\x)"));
  EXPECT_FALSE(core::inSkipDir(win, R"(C:\a\node_modules)"));
  // Skip folder names are matched with their case even in the Windows style.
  EXPECT_FALSE(core::inSkipDir(win, R"(C:\a\Node_Modules\x)"));
  EXPECT_TRUE(core::inSkipDir(posix, "/srv/__pycache__/m.pyc"));
  // node_modules_old is a different folder name, so it is not skipped.
  EXPECT_FALSE(core::inSkipDir(posix, "/srv/node_modules_old/x"));
  // The POSIX style does not split on backslashes, so the whole backslashed part is one name.
  EXPECT_FALSE(core::inSkipDir(posix, "/srv/a\\node_modules\\x"));
}

// A temporary home with both store roots. The members depend on each other and are set up in
// declaration order: the folder, then home, then the host and roots.
struct Store {
  TempDir t;
  std::string home = t / "home";
  FakeHost host = testing_support::fakeHost(home);
  core::Paths roots{home + "/.claude", home + "/.codex"};
};

TEST(AddOutputsTest, ClaudeTranscriptsOnDisk) {
  Store s;
  const std::string& home = s.home;
  // Lies outside home, so its key goes under "_".
  const std::string outside = s.t / "srv/data";
  writeFile(home + "/Desktop/r.md", "report");
  writeFile(home + "/code/other/notes/rel.md", "relative");
  writeFile(home + "/code/app/main.py", "in the workspace");
  writeFile(home + "/.claude/settings.json", "{}");
  writeFile(home + "/lib/node_modules/pkg/x.js", "dependency");
  writeFile(outside + "/out.csv", "a,b\n");
  // Differs from out.csv only in case. On a POSIX host it is a separate file and gets a separate
  // key.
  writeFile(outside + "/Out.csv", "other file on Linux\n");
  std::filesystem::create_directories(home + "/folder");
  // The link is reported under its own name and absolute path, not under its target's.
  ASSERT_EQ(symlink((home + "/Desktop/r.md").c_str(), (home + "/link.md").c_str()), 0);

  std::string first;
  // The paths cover one case each: relative, inside a workspace, inside a store root, inside a
  // skip folder, missing, a directory, the same file spelled with "." and "..", a case-only
  // sibling, and a link. Only five become outputs.
  for (const std::string& p :
       {home + "/Desktop/r.md", std::string("notes/rel.md"), home + "/code/app/main.py",
        home + "/.claude/settings.json", home + "/lib/node_modules/pkg/x.js", home + "/gone.md",
        home + "/folder", outside + "/out.csv", outside + "/./x/../out.csv", outside + "/Out.csv",
        home + "/link.md"}) {
    first += claudeLine("Write", {{"file_path", p}});
  }
  writeFile(s.t / "t1.jsonl", first);
  // Another conversation without a working folder: its relative path goes nowhere.
  writeFile(s.t / "t2.jsonl", claudeLine("Edit", {{"file_path", home + "/Desktop/r.md"}}) +
                                  claudeLine("Write", {{"file_path", "x.md"}}));
  writeFile(home + "/x.md", "would only match when joined to a folder");

  FileMap files;
  const auto totals = core::addOutputs(
      s.host, files, "claude",
      {{s.t / "t1.jsonl", home + "/code/other"}, {s.t / "t2.jsonl", ""}, {s.t / "missing.jsonl", home}},
      {home + "/code/app"}, s.roots, nullptr);

  // Turns the absolute outside folder into its key prefix by removing the leading slash.
  const std::string out = "external/_/" + outside.substr(1);
  std::vector<std::string> keys;
  for (const auto& [k, _] : files) keys.push_back(k);
  EXPECT_EQ(sorted(keys), sorted({"external/~/Desktop/r.md", "external/~/code/other/notes/rel.md",
                                  out + "/out.csv", out + "/Out.csv", "external/~/link.md"}));
  EXPECT_EQ(totals.count, 5);
  // The bytes are 6 ("report") + 8 ("relative") + 4 ("a,b\n") + 20 ("other file on Linux\n") + 6.
  // The last 6 are the link's target size, since the link points at r.md.
  EXPECT_EQ(totals.bytes, 6 + 8 + 4 + 20 + 6);
  EXPECT_EQ(files["external/~/Desktop/r.md"].abs, home + "/Desktop/r.md");
  EXPECT_EQ(files["external/~/Desktop/r.md"].size, 6);
  EXPECT_EQ(files["external/~/link.md"].abs, home + "/link.md");
}

TEST(AddOutputsTest, CodexRolloutsPlainAndCompressed) {
  Store s;
  const std::string proj = s.t / "srv/proj";
  writeFile(proj + "/src/app.py", "print(1)\n");
  writeFile(proj + "/new/name.py", "moved\n");
  // Lies inside the codex store root, so the Add File naming it must not make it an output.
  writeFile(s.home + "/.codex/AGENTS.md", "store file");

  const Json patch = {
      {"type", "response_item"},
      {"payload",
       {{"type", "custom_tool_call"},
        {"name", "apply_patch"},
        {"input",
         "*** Begin Patch\r\n*** Update File: src/app.py\r\n*** Update File: old/name.py\r\n*** "
         "Move to: new/name.py\r\n*** Add File: " +
             s.home + "/.codex/AGENTS.md\r\n*** End Patch"}}}};
  const std::string rollout = jsonLine(patch);
  // r1 and r2 hold the same rollout, compressed and plain. Only r1 has a working folder, so its
  // relative paths resolve. r3 has a zstd name but is not zstd, and must be passed over.
  writeFile(s.t / "r1.jsonl.zst", fixtures::zstdFrame(rollout));
  writeFile(s.t / "r2.jsonl", rollout);
  writeFile(s.t / "r3.jsonl.zst", "not zstd at all");

  FileMap files;
  const auto totals =
      core::addOutputs(s.host, files, "codex",
                       {{s.t / "r1.jsonl.zst", proj}, {s.t / "r2.jsonl", ""}, {s.t / "r3.jsonl.zst", proj}},
                       {}, s.roots, nullptr);
  const std::string out = "external/_/" + proj.substr(1);
  std::vector<std::string> keys;
  for (const auto& [k, _] : files) keys.push_back(k);
  // old/name.py was moved away and no longer exists, so only the move target and app.py remain. 9
  // + 6 bytes are "print(1)\n" and "moved\n".
  EXPECT_EQ(sorted(keys), sorted({out + "/src/app.py", out + "/new/name.py"}));
  EXPECT_EQ(totals.count, 2);
  EXPECT_EQ(totals.bytes, 9 + 6);

  // Without a working folder, relative patch paths lead nowhere.
  FileMap none;
  // r2 alone has no working folder. Its only absolute path lies in the store root, so nothing is
  // found.
  EXPECT_EQ(core::addOutputs(s.host, none, "codex", {{s.t / "r2.jsonl", ""}}, {}, s.roots, nullptr).count, 0);
  EXPECT_TRUE(none.empty());

  // A canceled export stops looking at once.
  core::CancelToken cancel;
  // The token is canceled before the call, so no transcript is read and the map stays empty.
  cancel.cancel();
  FileMap canceled;
  EXPECT_EQ(
      core::addOutputs(s.host, canceled, "codex", {{s.t / "r1.jsonl.zst", proj}}, {}, s.roots, &cancel).count,
      0);
  EXPECT_TRUE(canceled.empty());
}

// The store written by the real programs, at its real paths: export's gathering over what the
// real assistants left (working folders, file-history snapshots, files written elsewhere).
class GeneratedStoreGatherTest : public testing::Test {
 protected:
  using Sessions = std::vector<testing_support::GeneratedSession>;

  // Skips outside the generated-store environment. It then gathers the working folder of every
  // session of both apps into cwds.
  void SetUp() override {
    home = testing_support::generatedHome();
    if (home.empty()) GTEST_SKIP() << "not inside with-generated-store";
    host = testing_support::fakeHost(home);
    roots = core::Paths{home + "/.claude", home + "/.codex"};
    claude = testing_support::generatedSessions("claude");
    codex = testing_support::generatedSessions("codex");
    for (const Sessions* app : {&claude, &codex}) {
      for (const auto& s : *app) cwds.push_back(s.cwd);
    }
  }

  std::string home;
  // Starts as a default POSIX host and is replaced by one rooted at the generated home in SetUp.
  FakeHost host{PathStyle::posix()};
  core::Paths roots;
  Sessions claude, codex;
  std::vector<std::string> cwds;
};

TEST_F(GeneratedStoreGatherTest, WorkingFoldersBecomeWorkspaces) {
  // Every working folder of the store must come back as a workspace unchanged, with none skipped.
  const auto got = core::collectWorkspaces(host, cwds, roots);
  EXPECT_EQ(std::set<std::string>(got.workspaces.begin(), got.workspaces.end()),
            std::set<std::string>(cwds.begin(), cwds.end()))
      << "no working folder of that store is broad or nested in another";
  EXPECT_TRUE(got.skipped.empty());

  FileMap files;
  for (const std::string& ws : got.workspaces) {
    const auto key = core::workspaceKey(host, ws);
    ASSERT_TRUE(key) << ws;
    // Packs each workspace's tree under its key prefix. The listed keys then prove that non-ASCII
    // and emoji folder names survive.
    core::addTree(ws, files, *key + "/", nullptr, core::WalkRoot::asIs);
  }
  for (const char* key :
       {"workspace/~/code/calc-app/calc.py", "workspace/~/code/calc-app/cli.py",
        "workspace/_/srv/mika/api-server/app.py", "workspace/_/srv/mika/data-pipeline/data.csv",
        "workspace/~/code/渡帆 项目/café-naïve/🚀 rocket_app/launch.py"}) {
    ASSERT_TRUE(files.contains(key)) << key;
    // workspaceOrigin must map each key back to the same absolute path addTree recorded.
    EXPECT_EQ(core::workspaceOrigin(host.style(), key, home), files[key].abs);
  }
  // The notes file lies outside every working folder, so no workspace tree holds it.
  EXPECT_FALSE(files.contains("workspace/~/Documents/calc-notes.md"));

  // The file-history snapshots of the Claude sessions, exactly those the manifest lists.
  std::set<std::string, std::less<>> ids;
  std::vector<std::string> snapshots;
  for (const auto& s : claude) {
    ids.insert(s.id);
    for (const std::string& f : s.files) {
      // Snapshots are picked out by their path under the store's file-history folder.
      if (f.find("/.claude/file-history/") != std::string::npos) snapshots.push_back(f);
    }
  }
  FileMap history;
  core::addConversationFiles(host, history, "claude", roots, ids, nullptr);
  std::vector<std::string> packed;
  for (const auto& [key, f] : history) packed.push_back(f.abs);
  // The snapshot files packed for these ids must be exactly those the manifest lists, no more and
  // no fewer.
  EXPECT_EQ(sorted(packed), sorted(snapshots));
}

// The one file the Claude calc-app session wrote outside its project is found; the Codex
// sessions wrote only inside their working folders.
TEST_F(GeneratedStoreGatherTest, FindsWhatTheRealProgramsWroteOutside) {
  // Maps each session's transcript files to that session's working folder. Files under
  // file-history are left out, since they are snapshots, not transcripts.
  const auto transcripts = [](const Sessions& app) {
    core::transcriptList out;
    for (const auto& s : app) {
      for (const std::string& f : s.files) {
        if (core::text::hasSuffix(f, ".jsonl") && f.find("/file-history/") == std::string::npos)
          out[f] = s.cwd;
      }
    }
    return out;
  };
  const core::transcriptList claudeTranscripts = transcripts(claude), codexTranscripts = transcripts(codex);
  const auto workspaces = core::collectWorkspaces(host, cwds, roots).workspaces;
  ASSERT_FALSE(workspaces.empty());

  FileMap files;
  // With the workspaces packed, exactly one file written outside them is found: the notes file,
  // with its size read from disk.
  const auto totals = core::addOutputs(host, files, "claude", claudeTranscripts, workspaces, roots, nullptr);
  const std::string notes = home + "/Documents/calc-notes.md";
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(notes));
  ASSERT_TRUE(files.contains("external/~/Documents/calc-notes.md"));
  EXPECT_EQ(files["external/~/Documents/calc-notes.md"].abs, notes);
  EXPECT_EQ(files["external/~/Documents/calc-notes.md"].size, size);
  EXPECT_EQ(totals.count, 1);
  EXPECT_EQ(totals.bytes, size);

  FileMap codexFiles;
  // Every codex write lies inside a workspace, so none is an output while workspaces are given.
  EXPECT_EQ(core::addOutputs(host, codexFiles, "codex", codexTranscripts, workspaces, roots, nullptr).count,
            0);
  // With no workspace packed, the files its patches wrote (relative to each thread's working
  // folder) are found where the real program put them.
  EXPECT_EQ(core::addOutputs(host, codexFiles, "codex", codexTranscripts, {}, roots, nullptr).count, 3);
  for (const char* key : {"external/~/code/calc-app/cli.py", "external/_/srv/mika/data-pipeline/summarize.py",
                          "external/~/code/渡帆 项目/café-naïve/🚀 rocket_app/countdown.py"}) {
    EXPECT_TRUE(codexFiles.contains(key)) << key;
  }
}

}  // namespace
