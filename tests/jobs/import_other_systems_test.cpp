// Packs made on a Windows computer or a Mac, imported here: the transcripts that the real
// assistants wrote there (the shared real data, read where it lies) are packed as their
// computer's export would pack them, imported, and then scanned on their own terms: no
// spelling of an old home or working folder is left, every Claude transcript lies in the project
// folder Claude Code here names for its new working folder, every Codex rollout records its new
// working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/io.h"
#include "core/base/json.h"
#include "core/claude/projects.h"
#include "core/jobs/import.h"
#include "core/stores/path_mover.h"
#include "core/stores/workspace.h"
#include "fixtures/hand_zip.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using core::PathStyle;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

std::string firstCwdOf(const std::string& text) {
  core::StringReader in(text);
  return core::firstCwd(in);
}

// One transcript of the other computer: its pack name and content.
struct packed {
  std::string name, text;
};

// A pack as the other computer's export writes it: the manifest (its home, the working folder of
// each Claude project, the workspaces), the transcripts, and a file of each working folder other
// than a home.
std::string otherComputerPack(const std::string& app, const PathStyle& style,
                              const std::vector<packed>& files, std::vector<std::string>& oldPaths) {
  core::FakeHost old(style);
  core::Json cwds = core::Json::object(), workspaces = core::Json::array();
  std::vector<fixtures::HandEntry> entries;
  std::set<std::string> seen;
  for (const packed& f : files) {
    entries.push_back({f.name, f.text});
    const std::string cwd = firstCwdOf(f.text);
    if (cwd.empty()) continue;
    const std::string home = core::guessHome(style, cwd);
    if (old.homeDir.empty()) old.homeDir = home;
    if (app == "claude") cwds[f.name.substr(16, f.name.rfind('/') - 16)] = cwd;
    oldPaths.push_back(cwd);
    if (!home.empty()) oldPaths.push_back(home);
    const auto key = core::workspaceKey(old, cwd);
    if (home == cwd || !key || !seen.insert(*key).second) continue;
    workspaces.push_back(cwd);
    entries.push_back({*key + "/README.md", "notes"});
  }
  core::Json manifest = {{"version", 2}, {"app", app}, {"home", old.homeDir}, {"workspaces", workspaces}};
  if (app == "claude") manifest["cwds"] = cwds;
  entries.insert(entries.begin(), fixtures::HandEntry{"ferrylog.json", core::writeJson(manifest)});
  return fixtures::handZip(entries);
}

// A pattern for every spelling of an old path: any letter case, each separator any run of
// backslashes or a slash, after an optional "\\?\".
std::regex spellingsOf(const std::string& path) {
  std::string pattern;
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      pattern += R"((\\+|/))";
    } else if (std::string_view(".^$|()[]{}*+?").find(c) != std::string_view::npos) {
      pattern += std::string("\\") + c;
    } else {
      pattern += c;
    }
  }
  // A whole name: what follows is no character of a longer one.
  return std::regex(pattern + R"(([^A-Za-z0-9_\-]|$))", std::regex::icase);
}

// The transcripts of one sample: (pack name, file of the shared data), with a folder recorded
// under a second spelling where the sample says so.
struct sample {
  const char* app;
  const char* system;
  std::vector<std::pair<std::string, std::string>> files;
  // A copy of the first file under this pack name, its working folder spelled in other letters.
  std::string respelled = "";
};

const sample kSamples[] = {
    {"claude",
     "windows",
     {{"claude/projects/C--Users-joshl/ddc64003-01e3-4751-91d6-01f822976159.jsonl",
       "claude/C--Users-joshl/ddc64003-01e3-4751-91d6-01f822976159.jsonl"},
      {"claude/projects/C--Users-joshl/agent-ac28e52.jsonl", "claude/C--Users-joshl/agent-ac28e52.jsonl"},
      {"claude/projects/X--02-JZS-04---PLCFoundation-PLCFoundation/"
       "317e9655-18d4-4c8a-9802-6bd51e7b679a.jsonl",
       "claude/X--02-JZS-04---PLCFoundation-PLCFoundation/317e9655-18d4-4c8a-9802-6bd51e7b679a.jsonl"},
      {"claude/projects/D--OneDrive-16---Obsidian-01-Claude-Home/edd6ca43-a3bd-46b0-8a66-8ff0e7ad0543.jsonl",
       "claude/D--OneDrive-16---Obsidian-01-Claude-Home/edd6ca43-a3bd-46b0-8a66-8ff0e7ad0543.jsonl"}}},
    {"claude",
     "macos",
     {{"claude/projects/-Users-xuwentao-Projects-github-dotfile/54336d9d-6648-4341-ae73-28eea876ef8f.jsonl",
       "claude/-Users-xuwentao-Projects-github-dotfile/54336d9d-6648-4341-ae73-28eea876ef8f.jsonl"},
      {"claude/projects/-Users-robinsonchan/bdc6842b-5fce-422b-8644-c62e32c34900.jsonl",
       "claude/-Users-robinsonchan/bdc6842b-5fce-422b-8644-c62e32c34900.jsonl"}},
     "claude/projects/-users-xuwentao-projects-GitHub-dotfile/00000000-0000-4000-8000-000000000001.jsonl"},
    {"codex",
     "windows",
     {{"codex/sessions/2026/03/05/rollout-2026-03-05T22-50-24-019cc1e9-6537-70a3-a8cd-d2957e043dd4.jsonl",
       "codex/sessions/2026/03/05/rollout-2026-03-05T22-50-24-019cc1e9-6537-70a3-a8cd-d2957e043dd4.jsonl"},
      {"codex/sessions/2026/06/11/rollout-2026-06-11T11-07-05-019eb4a5-ce35-7110-979d-d1ef09ca4131.jsonl",
       "codex/sessions/2026/06/11/rollout-2026-06-11T11-07-05-019eb4a5-ce35-7110-979d-d1ef09ca4131.jsonl"}}},
    {"codex",
     "macos",
     {{"codex/sessions/2026/01/24/rollout-2026-01-24T12-17-16-019bee6f-659b-73d1-85a1-a1e83135a91f.jsonl",
       "codex/sessions/2026/01/24/rollout-2026-01-24T12-17-16-019bee6f-659b-73d1-85a1-a1e83135a91f.jsonl"}}},
};

// The lines of a transcript, parsed; lines that are no JSON are left out.
std::vector<core::Json> linesOf(const std::string& text) {
  std::vector<core::Json> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (auto line = core::parseJson(std::string_view(text).substr(at, end - at)))
      out.push_back(std::move(*line));
    at = end + 1;
  }
  return out;
}

// The names of the files that the transcript's file-history snapshots track.
std::vector<std::string> snapshotNames(const std::string& text) {
  std::vector<std::string> out;
  for (const core::Json& line : linesOf(text)) {
    const auto snapshot = line.find("snapshot");
    if (snapshot == line.end() || !snapshot->is_object()) continue;
    const auto tracked = snapshot->find("trackedFileBackups");
    if (tracked == snapshot->end() || !tracked->is_object()) continue;
    for (const auto& [name, backup] : tracked->items()) out.push_back(name);
  }
  return out;
}

// The working folders a rollout records in its session_meta and turn_context lines.
std::vector<std::string> rolloutCwds(const std::string& text) {
  std::vector<std::string> out;
  for (const core::Json& line : linesOf(text)) {
    const std::string* type = core::jsonString(line, "type");
    if (!type || (*type != "session_meta" && *type != "turn_context") || !line.contains("payload")) continue;
    if (const std::string* cwd = core::jsonString(line["payload"], "cwd")) out.push_back(*cwd);
  }
  return out;
}

TEST(ImportOtherSystemsTest, NoOldPathLeftAndEveryTranscriptWhereItsAppLooks) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared real data is absent";
  for (const sample& s : kSamples) {
    SCOPED_TRACE(std::string(s.app) + " from " + s.system);
    const PathStyle style =
        std::string(s.system) == "windows" ? PathStyle::windows() : PathStyle::posix(true);
    std::vector<packed> files;
    for (const auto& [name, file] : s.files) files.push_back({name, readFile(shared + "/realdata/" + file)});
    if (!s.respelled.empty()) {
      const std::string cwd = firstCwdOf(files[0].text);
      std::string text = files[0].text;
      const std::string other = "/users/xuwentao/projects/GitHub/dotfile";
      for (std::size_t at = 0; (at = text.find(cwd, at)) != std::string::npos; at += other.size())
        text.replace(at, cwd.size(), other);
      files.push_back({s.respelled, text});
    }
    TempDir t;
    const std::string home = t / "home/rin", target = t / "迁移", pack = t / "pack.zip";
    std::vector<std::string> oldPaths;
    writeFile(pack, otherComputerPack(s.app, style, files, oldPaths));
    std::filesystem::create_directories(home + "/.claude");
    std::filesystem::create_directories(home + "/.codex");
    core::importRequest r;
    r.app = s.app;
    r.paths = {home + "/.claude", home + "/.codex"};
    r.pack = pack;
    r.target = target;
    auto done = core::Import(r, testing_support::fakeHost(home));
    ASSERT_TRUE(done) << done.error().message();

    const std::string store =
        s.app == std::string("claude") ? home + "/.claude/projects" : home + "/.codex/sessions";
    std::set<std::string> projects;
    int transcripts = 0, names = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(store)) {
      if (!e.is_regular_file()) continue;
      const std::string text = readFile(e.path());
      for (const std::string& old : oldPaths) {
        std::smatch m;
        EXPECT_FALSE(std::regex_search(text, m, spellingsOf(old)))
            << e.path() << ": " << old << " as " << m.str();
      }
      const std::string cwd = firstCwdOf(text);
      if (cwd.empty()) continue;
      ++transcripts;
      EXPECT_TRUE(std::filesystem::is_directory(cwd)) << cwd;
      if (s.app == std::string("claude")) {
        const std::string project = e.path().parent_path().filename();
        EXPECT_EQ(project, core::claudeProjectName(std::filesystem::weakly_canonical(cwd).string()))
            << e.path();
        projects.insert(project);
        for (const std::string& name : snapshotNames(text)) {
          EXPECT_EQ(name.find('\\'), std::string::npos) << e.path() << ": " << name;
          ++names;
        }
      } else {
        for (const std::string& recorded : rolloutCwds(text))
          EXPECT_TRUE(recorded == cwd || recorded.starts_with(home) || recorded.starts_with(target))
              << recorded;
      }
    }
    EXPECT_GE(transcripts, static_cast<int>(files.size()) - 1);
    if (s.app == std::string("claude")) {
      EXPECT_GT(names, 0);
    }
    // One folder under two spellings is one project.
    if (!s.respelled.empty()) {
      EXPECT_EQ(projects.size(), 2u);
    }
  }
}

}  // namespace
