#include "e2e/stores.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/host.h"
#include "core/claude/projects.h"
#include "core/jobs/export.h"
#include "core/jobs/import.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"
#include "core/stores/relocate.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_store.h"
#include "fixtures/hand_zip.h"
#include "support.h"

namespace e2e {

namespace {

using testing_support::setMtime;
using testing_support::writeFile;

// 2025-03-01 00:00:00 UTC; conversation n was last active n hours later.
constexpr std::int64_t kBaseMs = 1740787200000;
constexpr std::int64_t kHourMs = 3600 * 1000;

// One Claude conversation opened in cwd, titled by its first message.
void claudeConversation(const fixtures::ClaudeStore& store, const std::string& cwd, unsigned n,
                        const std::string& title) {
  const std::string id = fixtures::uuid(n);
  const std::string path =
      store.transcript(core::claudeProjectName(cwd), id, {fixtures::claudeLine(cwd, id, title)});
  setMtime(path, (kBaseMs + static_cast<std::int64_t>(n) * kHourMs) * 1000000);
}

// The same, listed by the desktop app under that title (once the app keeps records, it shows
// only those).
void listedConversation(const fixtures::ClaudeStore& store, const fixtures::ClaudeAppRecords& records,
                        const std::string& cwd, unsigned n, const std::string& title, bool archived = false) {
  claudeConversation(store, cwd, n, title);
  records.session("acct", "inner",
                  {.cliSessionId = fixtures::uuid(n), .cwd = cwd, .title = title, .archived = archived});
}

void sampleClaude(const std::string& home) {
  const fixtures::ClaudeStore store(home + "/.claude");
  const std::string alpha = home + "/code/alpha", beta = home + "/code/beta",
                    gamma = home + "/work/gamma-service";
  writeFile(alpha + "/main.py", "print('alpha')\n");
  writeFile(alpha + "/node_modules/dep/index.js", "left out");
  writeFile(beta + "/README.md", "# beta\n");
  writeFile(gamma + "/deploy.sh", "#!/bin/sh\n");
  writeFile(home + "/Documents/notes.txt", "notes");
  std::filesystem::create_directories(home + "/Desktop");

  const fixtures::ClaudeAppRecords records(fixtures::linuxAppRoot(home));
  listedConversation(store, records, alpha, 1, "重构登录模块");
  listedConversation(store, records, alpha, 2, R"(<img src=x onerror="window.__pwned=1">)");
  listedConversation(store, records, alpha, 3, "Fix the flaky test in CI");
  listedConversation(store, records, beta, 4, "给 beta 写 README");
  listedConversation(store, records, beta, 5, "Add dark mode");
  listedConversation(store, records, gamma, 6, "Deploy script for gamma");
  listedConversation(store, records, home, 7, "随便问问：怎么清理磁盘");
  listedConversation(store, records, home + "/Desktop", 8, "整理桌面上的截图");
  listedConversation(store, records, home + "/Documents", 9, "Summarise the notes");
  // Removed in the desktop app: listed nowhere, counted as removed.
  listedConversation(store, records, alpha, 10, "an archived conversation", true);
}

struct CodexThread {
  std::string cwd;
  std::string name;
  std::string originator = "codex_cli_rs";
};

// A Codex store whose sidebar lists these threads, the first one the newest.
void codexThreads(const std::string& home, const std::vector<CodexThread>& threads) {
  fixtures::CodexStore store(home + "/.codex");
  if (!store.createDatabase()) throw std::runtime_error("the Codex store needs the shared state database");
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const std::string id = fmt::format("019a0000-0000-7000-8000-{:012}", i + 1);
    const CodexThread& t = threads[i];
    const std::string rollout = store.addRollout(id, fixtures::sessionMetaLine(id, t.cwd) + "\n");
    store.addThread({.id = id,
                     .cwd = t.cwd,
                     .name = t.name,
                     .updatedAtMs = kBaseMs + static_cast<std::int64_t>(100 - i) * kHourMs,
                     .rolloutPath = rollout,
                     .originator = t.originator});
  }
}

void sampleCodex(const std::string& home) {
  const std::vector<CodexThread> threads = {
      {home + "/code/alpha", "Codex 写的接口"},
      {home + "/code/delta", "Port the parser"},
      {home + "/code/alpha", "Review alpha"},
      {home + "/docs/report", "季度报告", "Codex Work"},
      {"", "A quick question"},
  };
  for (const CodexThread& t : threads) {
    if (!t.cwd.empty()) writeFile(t.cwd + "/README.md", t.name + "\n");
  }
  codexThreads(home, threads);
}

// Projects to move: code/app (both apps; code/app2 beside it shares the start of its name),
// old/site, which the user moved to new/site already, and the folders work and taken, where
// taken/app is there already.
void moving(const std::string& home) {
  const fixtures::ClaudeStore store(home + "/.claude");
  const std::string app = home + "/code/app", app2 = home + "/code/app2";
  writeFile(app + "/main.py", "print('app')\n");
  writeFile(app2 + "/main.py", "print('app2')\n");
  writeFile(home + "/new/site/index.html", "<h1>site</h1>\n");
  writeFile(home + "/taken/app/notes.txt", "another app\n");
  std::filesystem::create_directories(home + "/work");
  claudeConversation(store, app, 1, "Refactor the app");
  claudeConversation(store, app, 2, "给 app 加测试");
  claudeConversation(store, app2, 3, "app2 的部署");
  claudeConversation(store, home + "/old/site", 4, "Site layout");
  codexThreads(home, {{app, "Codex 改 app 的接口"}});
}

void unlisted(const std::string& home) {
  fixtures::CodexStore store(home + "/.codex");
  for (unsigned i = 1; i <= 2; ++i) {
    const std::string id = fmt::format("019a0000-0000-7000-8000-{:012}", i);
    store.addRollout(id, fixtures::sessionMetaLine(id, home + "/code/app") + "\n");
  }
}

// Conversation n in project n % projects, about topic n % 97.
void many(const std::string& home, unsigned conversations, unsigned projects) {
  const fixtures::ClaudeStore store(home + "/.claude");
  for (unsigned n = 1; n <= conversations; ++n) {
    const std::string cwd = fmt::format("{}/code/project-{:02}", home, n % projects);
    claudeConversation(store, cwd, n, fmt::format("Conversation {} about topic {}", n, n % 97));
  }
}

// The picker's benchmark store: FERRYLOG_PICKER_CONVERSATIONS conversations (300 when unset),
// a hundred to a project.
void pickerBench(const std::string& home) {
  const char* n = std::getenv("FERRYLOG_PICKER_CONVERSATIONS");
  const unsigned conversations = n && *n ? static_cast<unsigned>(std::stoul(n)) : 300;
  many(home, conversations, std::max(1U, conversations / 100));
}

// The sample stores of another computer (its home inside this one's), exported into
// home/packs/claude.zip and home/packs/codex.zip; and home/packs/unnamed.zip, whose manifest
// names no app and which holds no conversation.
void packs(const std::string& home) {
  const std::string old = home + "/old-computer";
  sampleClaude(old);
  sampleCodex(old);
  core::FakeHost oldHost = testing_support::fakeHost(old);
  oldHost.host = "ana-laptop";
  std::filesystem::create_directories(home + "/packs");
  for (const char* app : {"claude", "codex"}) {
    core::exportRequest r;
    r.app = app;
    r.paths = {old + "/.claude", old + "/.codex"};
    r.dest = home + "/packs/" + app + ".zip";
    if (auto done = core::Export(r, oldHost); !done) throw std::runtime_error(done.error().message());
  }
  writeFile(
      home + "/packs/unnamed.zip",
      fixtures::handZip({{"ferrylog.json", R"({"version":2,"machine":"ana-laptop","home":"/home/ana"})"},
                         {"notes/readme.txt", "no conversations here\n"}}));
}

// Whether an import's journal below backups names a file it put in place.
bool journalNamesAFile(const std::string& backups) {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(backups, ec)) {
    if (e.path().filename() == core::kJournalName &&
        testing_support::readFile(e.path()).find(R"("op":"create")") != std::string::npos)
      return true;
  }
  return false;
}

// The packs, and an import of packs/claude.zip into the suggested folder that was cut off
// (canceled) once it had put files in place: it waits to be finished or undone.
void cutOffImport(const std::string& home) {
  packs(home);
  const core::Host& host = core::realHost();
  core::CancelToken cancel;
  core::importRequest r;
  r.app = "claude";
  r.paths = core::DefaultPaths(host);
  r.pack = home + "/packs/claude.zip";
  r.target = core::SuggestTarget(host, "claude");
  // Progress is reported at most every 80 ms: waiting a little longer at each report makes
  // every entry report.
  r.progress = [&](std::int64_t, std::int64_t) {
    if (journalNamesAFile(r.paths.ClaudeDir + "/ferrylog-backup")) cancel.cancel();
    if (!cancel.canceled()) std::this_thread::sleep_for(std::chrono::milliseconds(90));
  };
  r.cancel = &cancel;
  const auto done = core::Import(r, host);
  const auto listed = core::ListImports("claude", r.paths, host);
  if (done) throw std::runtime_error("the import was not cut off: it finished");
  if (!done.error().is(core::ErrorKind::canceled)) throw std::runtime_error(done.error().message());
  if (listed.size() != 1 || listed[0].state != "unfinished")
    throw std::runtime_error(fmt::format("{} imports listed, not one unfinished", listed.size()));
}

}  // namespace

bool buildStore(const std::string& name, const std::string& home) {
  const std::map<std::string, std::function<void()>> stores = {
      {"empty", [] {}},
      {"none", [&] { std::filesystem::create_directories(home + "/.claude/projects"); }},
      {"sample",
       [&] {
         sampleClaude(home);
         sampleCodex(home);
       }},
      {"unlisted", [&] { unlisted(home); }},
      {"many", [&] { many(home, 3000, 40); }},
      {"picker-bench", [&] { pickerBench(home); }},
      {"moving", [&] { moving(home); }},
      {"packs", [&] { packs(home); }},
      {"cut-off", [&] { cutOffImport(home); }},
  };
  const auto it = stores.find(name);
  if (it == stores.end()) return false;
  it->second();
  return true;
}

}  // namespace e2e
