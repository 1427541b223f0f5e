// A Claude store on an old computer exported into a pack, and a new computer to import it into:
// the fixture of the import's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/time.h"
#include "core/claude/projects.h"
#include "core/jobs/export.h"
#include "core/jobs/import.h"
#include "core/jobs/verify.h"
#include "fixtures/claude_store.h"
#include "support.h"

namespace testing_support {

constexpr std::int64_t kDay = 86400 * core::kNanosPerSecond;

inline std::string toolLine(const std::string& path) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":")" +
         path + R"(","content":"x"}}]}})";
}

inline std::string projectOf(const std::string& cwd) {
  return core::claudeProjectName(std::filesystem::weakly_canonical(cwd).string());
}

// Every file below root, relative path -> content.
inline std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = readFile(e.path());
  }
  return out;
}

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline std::int64_t mtimeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mtim.tv_sec * core::kNanosPerSecond + st.st_mtim.tv_nsec;
}

// A Claude store on the old computer (home /…/home/ana), exported; a new computer (home bo)
// with a store of its own.
struct ClaudeMove {
  TempDir t;
  std::string old = t / "home/ana";
  core::FakeHost oldHost = testing_support::fakeHost(old);
  fixtures::ClaudeStore oldStore{old + "/.claude"};
  fixtures::ClaudeAppRecords oldApp{fixtures::linuxAppRoot(old)};
  std::string home = t / "home/bo";
  core::FakeHost host = testing_support::fakeHost(home);
  fixtures::ClaudeStore store{home + "/.claude"};
  fixtures::ClaudeAppRecords app{fixtures::linuxAppRoot(home)};
  std::string target = t / "target";
  std::string pack = t / "pack.zip";
  std::string appDir = old + "/code/app";
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2), c = fixtures::uuid(3);

  ClaudeMove() {
    writeFile(appDir + "/main.py", "print('hi')\n");
    writeFile(appDir + "/run.sh", "#!/bin/sh\n");
    chmod((appDir + "/run.sh").c_str(), 0755);
    writeFile(appDir + "/same.txt", "same");
    writeFile(appDir + "/differs.txt", "from the pack");
    std::filesystem::create_directories(appDir + "/empty");
    writeFile(old + "/notes/out.md", "written elsewhere");
    session(a, {toolLine(old + "/notes/out.md"), toolLine(appDir + "/main.py")});
    session(b, {toolLine(appDir + "/run.sh")});
    session(c, {});
    oldStore.file(core::claudeProjectName(appDir) + "/" + a + "/subagents/agent-1.jsonl",
                  fixtures::claudeLine(appDir, a) + "\n");
    writeFile(old + "/.claude/file-history/" + a + "/snap@v1", "snapshot");
    // b's transcript is two months old: kept as it is, Claude Code would delete it on start.
    testing_support::setMtime(
        oldStore.projects() + "/" + core::claudeProjectName(appDir) + "/" + b + ".jsonl",
        host.nowNanos() - 60 * kDay);
    testing_support::setMtime(
        oldStore.projects() + "/" + core::claudeProjectName(appDir) + "/" + c + ".jsonl",
        host.nowNanos() - 2 * kDay);
    exportPack();
    app.config({{"lastKnownAccountUuid", "acct-bo"}});
    std::filesystem::create_directories(app.folder("acct-bo", "inner"));
  }

  // Exports the old computer's store into pack (anew after a test adds to it).
  void exportPack() {
    core::exportRequest r;
    r.app = "claude";
    r.paths = {old + "/.claude", old + "/.codex"};
    r.dest = pack;
    auto done = core::Export(r, oldHost);
    EXPECT_TRUE(done) << done.error().message();
  }

  // A conversation of the old computer in cwd (appDir when empty), with its desktop record.
  void session(const std::string& id, std::vector<std::string> more, std::string cwd = "") {
    if (cwd.empty()) cwd = appDir;
    more.insert(more.begin(), fixtures::claudeLine(cwd, id));
    oldStore.transcript(core::claudeProjectName(cwd), id, more);
    oldApp.session("acct", "inner", {.cliSessionId = id, .cwd = cwd, .title = id});
  }

  core::importRequest request(std::string where = "") const {
    core::importRequest r;
    r.app = "claude";
    r.paths = {home + "/.claude", home + "/.codex"};
    r.pack = pack;
    r.target = where.empty() ? target : where;
    return r;
  }

  core::Result<core::JobResult> run(std::string where = "") const {
    return core::Import(request(where), host);
  }

  // What verify finds of the pack in the store and the target.
  core::Result<core::verifyReport> verify() const {
    core::verifyRequest v;
    v.app = "claude";
    v.paths = request().paths;
    v.pack = pack;
    v.target = target;
    return core::Verify(v, host);
  }
};

}  // namespace testing_support
