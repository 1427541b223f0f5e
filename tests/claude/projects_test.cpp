#include "core/claude/projects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/walk.h"
#include "core/stores/config.h"
#include "fixtures/claude_store.h"
#include "support.h"

namespace {

using fixtures::claudeLine;
using fixtures::uuid;

constexpr std::size_t MiB = std::size_t{1} << 20;

// A literal with NUL bytes inside, all of it.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

TEST(ClaudeProjectNameTest, Table) {
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\my app", "C--Users-me-my-app"},
      {"D:\\项目", "D----"},
      {"/home/me/A1_b.c", "-home-me-A1-b-c"},
      {"/x/🚀/y", "-x----y"},  // a code point above U+FFFF is two UTF-16 units
      {"/x/café", "-x-caf-"},
      {"a\xff"
       "b",
       "a-b"},  // an invalid byte counts as one U+FFFD
      {"\\\\?\\C:\\work", "----C--work"},
      {"", ""},
      {std::string(200, 'a'), std::string(200, 'a')},
      // Longer than 200: cut, then "-" and the base-36 hash of the path's UTF-16 units.
      {std::string(201, 'a'), std::string(200, 'a') + "-rkvsv5"},
      {"/x/\xff" + std::string(200, 'b'), "-x--" + std::string(196, 'b') + "-okra1j"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::claudeProjectName(c.path), c.want) << c.path;
}

// Folders the real Claude Code made for long working directories (see the generators' notes).
TEST(ClaudeProjectNameTest, LongNamesAsTheRealProgramCutsThem) {
  std::string cjk = "/tmp/exp6/w";
  std::string emoji = "/tmp/exp6/w";
  std::string segments = "/tmp/exp6/w";
  for (int i = 0; i < 30; ++i) cjk += "/段落目录" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  for (int i = 0; i < 14; ++i) emoji += "/🚀emoji_dir_" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  for (int i = 0; i < 9; ++i) segments += "/segment_0" + std::to_string(i) + "_abcdefghij";
  const struct {
    std::string path, want;
  } cases[] = {
      {cjk + "/终点",
       "-tmp-exp6-w-----00-----01-----02-----03-----04-----05-----06-----07-----08-----09-----10-----11-----"
       "12-----"
       "13-----14-----15-----16-----17-----18-----19-----20-----21-----22-----23-----24-----25-----26-"
       "mj0rd5"},
      {emoji + "/end",
       "-tmp-exp6-w---emoji-dir-00---emoji-dir-01---emoji-dir-02---emoji-dir-03---emoji-dir-04---emoji-dir-"
       "05---"
       "emoji-dir-06---emoji-dir-07---emoji-dir-08---emoji-dir-09---emoji-dir-10---emoji-dir-11---emoji--"
       "9go62t"},
      {segments + "/project.with.dots and spaces",
       "-tmp-exp6-w-segment-00-abcdefghij-segment-01-abcdefghij-segment-02-abcdefghij-segment-03-abcdefghij-"
       "segment-"
       "04-abcdefghij-segment-05-abcdefghij-segment-06-abcdefghij-segment-07-abcdefghij-segment-08-a-95k80d"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::claudeProjectName(c.path), c.want) << c.path;
}

// Every Claude session of the store the real program wrote: its folder on disk is the name
// of its working directory (including the non-ASCII one and the long one).
TEST(ClaudeProjectNameTest, RealFoldersOfTheGeneratedStore) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "shared material not found";
  const std::string projects = shared + "/realdata/generated/fs/home/mika/.claude/projects";
  for (const testing_support::GeneratedSession& s : testing_support::generatedSessions("claude")) {
    EXPECT_EQ(core::claudeProjectName(s.cwd), s.projectFolder) << s.cwd;
    EXPECT_TRUE(core::dirExists(projects + "/" + s.projectFolder)) << s.projectFolder;
  }
}

// Hands out its bytes at most step at a time, so values and keys straddle reads.
class TrickleReader : public core::Reader {
 public:
  TrickleReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  core::Result<std::size_t> read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  std::size_t step_, pos_ = 0;
};

TEST(FirstCwdTest, Table) {
  struct Case {
    std::string data, want;
  };
  const Case cases[] = {
      {claudeLine("/work/app", uuid(1)) + "\n", "/work/app"},
      {R"({"type":"summary"})"
       "\n"
       R"({"cwd":"C:\\work\\app","x":1})"
       "\n",
       "C:\\work\\app"},
      {R"({"cwd":"/a/caf\u00e9 \"q\" \ud83d\ude80"})", "/a/café \"q\" 🚀"},
      {R"({"cwd": "/spaced"} {"cwd":"/second"})", "/second"},  // a blank after the colon is not the key
      {R"({"text":"{\"cwd\":\"/escaped\"}"} {"cwd":"/real"})", "/real"},
      {R"({"cwd":"/bad\escape"} {"cwd":"/later"})", ""},  // only the first value counts
      {"{\"cwd\":\"/raw\nnewline\"}", ""},
      {"{\"cwd\":\"/a\xff\"}", "/a\xef\xbf\xbd"},
      {R"({"cwd":""})", ""},
      {R"({"cwd":"/unterminated)", ""},
      {R"({"cwd":"/ends\)", ""},
      {"no key at all", ""},
      {"", ""},
      {bytes("\x00\x01\xfe{\"cwd\":\"/after/garbage\"}\x00"), "/after/garbage"},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, MiB}) {
      TrickleReader in(c.data, step);
      EXPECT_EQ(core::firstCwd(in), c.want) << c.data << " step " << step;
    }
  }
}

TEST(FirstCwdTest, ValueAcrossTheChunkBoundary) {
  const std::string line = R"({"cwd":"/straddles/the/boundary"})";
  for (std::size_t before : {MiB - 3, MiB - 12, MiB - line.size() + 1}) {
    std::string data(before, 'x');
    data += line;
    core::StringReader in(data);
    EXPECT_EQ(core::firstCwd(in), "/straddles/the/boundary") << before;
  }
  // A value that is still open after many chunks.
  std::string long_value = R"({"cwd":")" + std::string(3 * MiB, 'v') + R"("})";
  core::StringReader in(long_value);
  EXPECT_EQ(core::firstCwd(in).size(), 3 * MiB);
}

// Generates size bytes of filler, with text placed at offset, and counts what it hands out.
class FillerReader : public core::Reader {
 public:
  FillerReader(std::size_t size, std::string text = "", std::size_t offset = 0)
      : size_(size), text_(std::move(text)), offset_(offset) {}
  core::Result<std::size_t> read(char* buf, std::size_t n) override {
    const std::size_t k = std::min(n, size_ - served);
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t at = served + i;
      buf[i] =
          at >= offset_ && at - offset_ < text_.size() ? text_[at - offset_] : (at % 100 == 99 ? '\n' : 'x');
    }
    served += k;
    return k;
  }
  std::size_t served = 0;

 private:
  std::size_t size_;
  std::string text_;
  std::size_t offset_;
};

TEST(FirstCwdTest, StopsAfter32MiB) {
  FillerReader none(40 * MiB);
  EXPECT_EQ(core::firstCwd(none), "");
  EXPECT_EQ(none.served, 32 * MiB);

  FillerReader late(40 * MiB, R"({"cwd":"/too/late"})", 32 * MiB + 10);
  EXPECT_EQ(core::firstCwd(late), "");

  FillerReader justInTime(40 * MiB, R"({"cwd":"/just/in/time"})", 32 * MiB - 100);
  EXPECT_EQ(core::firstCwd(justInTime), "/just/in/time");
  EXPECT_EQ(justInTime.served, 32 * MiB);

  // Reading stops at the first value.
  FillerReader early(40 * MiB, R"({"cwd":"/early"})", 10);
  EXPECT_EQ(core::firstCwd(early), "/early");
  EXPECT_EQ(early.served, MiB);
}

TEST(FirstCwdTest, ReadErrorEndsTheSearch) {
  class Failing : public core::Reader {
   public:
    core::Result<std::size_t> read(char* buf, std::size_t n) override {
      if (calls++ > 0) return core::unexpected(core::Error("disk gone"));
      const std::string part = R"({"cwd":"/half)";
      std::memcpy(buf, part.data(), std::min(n, part.size()));
      return part.size();
    }
    int calls = 0;
  } in;
  EXPECT_EQ(core::firstCwd(in), "");
}

TEST(PickCwdsTest, Table) {
  const core::cwdCandidates candidates = {
      {"-work-app", {"/moved/app", "/work/app", "/work/app2"}},
      {"-old-place", {"/new/place", "/other"}},
      {"C--work-app", {"C:\\elsewhere", "\\\\?\\C:\\work\\app"}},
      {"-Work-App", {"/work/app", "/Work/App"}},
      {"-empty", {}},
      {"-short", {"\\\\?"}},
  };
  EXPECT_EQ(core::pickCwds(candidates), (core::projectCwds{
                                            {"-work-app", "/work/app"},
                                            {"-old-place", "/new/place"},
                                            {"C--work-app", "\\\\?\\C:\\work\\app"},
                                            {"-Work-App", "/Work/App"},
                                            {"-short", "\\\\?"},
                                        }));
}

TEST(ClaudeProjectCwdsTest, ChoosesPerFolderFromRecordsAndTranscripts) {
  testing_support::TempDir tmp;
  const fixtures::ClaudeStore store(tmp / ".claude");
  // Key order puts the non-matching transcript first; the matching one still wins.
  store.transcript("-work-app", uuid(1), {R"({"type":"summary"})", claudeLine("/moved/app", uuid(1))});
  store.transcript("-work-app", uuid(2),
                   {claudeLine("/work/app", uuid(2)), claudeLine("/work/app/sub", uuid(2))});
  // Nothing matches a moved project: the first candidate, the desktop record before its transcript.
  store.transcript("-old-proj", uuid(3), {claudeLine("/new/proj-b", uuid(3))});
  store.transcript("-old-proj", uuid(4), {claudeLine("/new/proj-c", uuid(4))});
  // A desktop record alone names the folder (the transcript holds no "cwd").
  store.transcript("-from-record", uuid(5), {R"({"type":"summary"})"});
  // Only files in per-session folders and stray files: no candidate, so no entry.
  store.file("-subagents-only/" + uuid(6) + "/subagents/agent-1.jsonl",
             claudeLine("/subagents/only", uuid(6)) + "\n");
  store.file("-subagents-only/notes.txt", claudeLine("/subagents/only", uuid(6)) + "\n");
  store.file("-subagents-only/nested/" + uuid(7) + ".jsonl", claudeLine("/subagents/only", uuid(7)) + "\n");
  store.file("top-level.jsonl", claudeLine("/top/level", uuid(8)) + "\n");

  core::claudeAppState state;
  state.hasApp = true;
  state.live[uuid(3)].Cwd = "/record/proj-a";
  state.live[uuid(5)].Cwd = "/from/record";
  state.live[uuid(9)].Cwd = "/no/transcript";
  const core::claudeCwds cwds = core::claudeProjectCwds(store.scan(), state);
  EXPECT_EQ(cwds.projects, (core::projectCwds{
                               {"-work-app", "/work/app"},
                               {"-old-proj", "/record/proj-a"},
                               {"-from-record", "/from/record"},
                           }));
  // A transcript of a moved project does not give its folder's name: it has no folder of its own.
  EXPECT_TRUE(cwds.sessions.empty());
}

// Folder names that differ only in other characters than ASCII letters and digits share one
// project folder: each transcript keeps the working directory it ran in.
TEST(ClaudeProjectCwdsTest, WorkingDirectoriesThatShareOneFolder) {
  testing_support::TempDir tmp;
  const fixtures::ClaudeStore store(tmp / ".claude");
  const std::string data = "/home/u/项目/数据分析", thesis = "/home/u/项目/毕业论文";
  const std::string shared = core::claudeProjectName(data);
  ASSERT_EQ(core::claudeProjectName(thesis), shared);
  store.transcript(shared, uuid(1), {claudeLine(data, uuid(1))});
  store.transcript(shared, uuid(2), {claudeLine(thesis, uuid(2)), claudeLine(data, uuid(2))});
  store.transcript(shared, uuid(3), {claudeLine(data, uuid(3))});
  store.transcript(shared, uuid(4), {claudeLine("/home/u/elsewhere", uuid(4))});  // moved in by hand
  // The long-path prefix does not make another working directory; another separator does.
  store.transcript("C--work-a-b", uuid(5), {claudeLine("C:\\work\\a-b", uuid(5))});
  store.transcript("C--work-a-b", uuid(6), {claudeLine("\\\\?\\C:\\work\\a-b", uuid(6))});
  store.transcript("C--work-a-b", uuid(7), {claudeLine("C:\\work\\a.b", uuid(7))});

  const core::claudeCwds cwds = core::claudeProjectCwds(store.scan(), core::claudeAppState{});
  EXPECT_EQ(cwds.projects, (core::projectCwds{{shared, data}, {"C--work-a-b", "C:\\work\\a-b"}}));
  EXPECT_EQ(cwds.sessions,
            (std::map<std::string, std::string>{{uuid(2), thesis}, {uuid(7), "C:\\work\\a.b"}}));
  const struct {
    std::string project, session, cwd;
  } cases[] = {
      {shared, uuid(1), data},
      {shared, uuid(2), thesis},
      {shared, uuid(4), data},
      {"-unknown", uuid(8), ""},
      {"-unknown", uuid(2), thesis},
  };
  for (const auto& c : cases) EXPECT_EQ(cwds.of(c.project, c.session), c.cwd) << c.session;
}

TEST(ClaudeProjectCwdsTest, BadTranscriptsContributeNothing) {
  testing_support::TempDir tmp;
  const fixtures::ClaudeStore store(tmp / ".claude");
  store.file("-bad/" + uuid(1) + ".jsonl", "");
  store.file("-bad/" + uuid(2) + ".jsonl", bytes("\x00\xff\x13\x37garbage\x00{\"cwd\""));
  store.file("-bad/" + uuid(3) + ".jsonl", R"({"type":"user","cwd":"/trunca)");
  store.file("-bad/" + uuid(4) + ".jsonl", R"({"cwd":"/bad\q"})");
  // 40 MiB without any "cwd" (sparse: no disk space taken).
  const std::string big = store.file("-bad/" + uuid(5) + ".jsonl", "");
  ASSERT_EQ(truncate(big.c_str(), 40 * MiB), 0);
  std::filesystem::create_symlink(tmp / "missing", store.projects() + "/-bad/" + uuid(6) + ".jsonl");

  core::FileMap files = store.scan();
  ASSERT_EQ(files.size(), 6u);
  // An entry whose file vanished after the scan.
  files["claude/projects/-bad/" + uuid(7) + ".jsonl"] = {tmp / "gone.jsonl", 10, 0};
  EXPECT_TRUE(core::claudeProjectCwds(files, core::claudeAppState{}).projects.empty());
}

// The first line that holds "cwd":" parsed as a whole: an expectation found without the
// scanner under test.
std::string cwdOfFirstCwdLine(const std::string& path) {
  std::istringstream lines(testing_support::readFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(R"("cwd":")") == std::string::npos) continue;
    const auto doc = core::parseJson(line);
    const std::string* cwd = doc ? core::jsonString(*doc, "cwd") : nullptr;
    return cwd ? *cwd : "<line without a top-level cwd>";
  }
  return "";
}

TEST(ClaudeProjectCwdsTest, RealTranscripts) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "shared material not found";
  const std::string root = shared + "/realdata/claude";
  const core::mapper m{{{"claude/projects", root}}, core::PathStyle::posix()};
  const auto files = m.scan();
  ASSERT_TRUE(files) << files.error().message();

  std::map<std::string, std::string> want;  // real project folder -> working directory
  int transcripts = 0;
  for (const auto& [key, file] : *files) {
    if (!key.ends_with(".jsonl")) continue;
    const std::string expected = cwdOfFirstCwdLine(file.abs);
    auto in = core::FileReader::open(file.abs);
    ASSERT_TRUE(in) << file.abs;
    EXPECT_EQ(core::firstCwd(**in), expected) << key;
    ++transcripts;
    // Folders taken from real stores are named after the working directory; the tool
    // fixtures (spotter-, agentcmd-, ccv-) are not.
    const core::claudeKeyParts parts = core::claudeSplit(key);
    const bool realFolder =
        parts.found && !parts.project.starts_with("spotter-") && !parts.project.starts_with("ccv-");
    if (!realFolder || expected.empty()) continue;
    EXPECT_EQ(core::claudeProjectName(expected), parts.project) << key;
    if (parts.rest.find('/') == std::string::npos) want[parts.project] = expected;
  }
  EXPECT_GE(transcripts, 10);
  ASSERT_EQ(want.size(), 6u);
  const core::projectCwds got = core::claudeProjectCwds(*files, core::claudeAppState{}).projects;
  EXPECT_EQ(got.count("X--02-JZS-06-CMMCUnlock"), 0u);  // holds only a subagent transcript
  for (const auto& [folder, cwd] : want)
    EXPECT_EQ(got.count(folder) ? got.at(folder) : "<none>", cwd) << folder;
}

// The store the real programs wrote, at its real paths: each project folder gets the working
// directory the real Claude Code named it after.
TEST(GeneratedStoreClaudeProjects, CwdsOfTheRealFolders) {
  const std::string home = testing_support::generatedHome();
  if (home.empty()) GTEST_SKIP() << "run inside shared/peers/with-generated-store";
  const core::FakeHost host = testing_support::fakeHost(home);
  const core::Config cfg = core::DefaultPaths(host).config(core::kClaude, host);
  auto files = core::newMapper(cfg, host.style()).scan();
  ASSERT_TRUE(files) << files.error().message();
  const core::claudeAppState state = core::loadClaudeApp(host);
  EXPECT_EQ(core::dropRemoved(*files, state), 0u);  // the generated store has no desktop records
  const core::projectCwds cwds = core::claudeProjectCwds(*files, state).projects;

  core::projectCwds want;
  for (const testing_support::GeneratedSession& s : testing_support::generatedSessions("claude")) {
    want[s.projectFolder] = s.cwd;
    EXPECT_TRUE(core::dirExists(s.cwd)) << s.cwd;  // the working folders are laid out too
  }
  EXPECT_EQ(cwds, want);
}

}  // namespace
