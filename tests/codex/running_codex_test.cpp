// The running check: which processes count as a Codex working on this Codex home, read from
// a proc tree made by the test or from processes the test starts itself (never from the
// machine's own /proc as a whole, where the user's real Codex may run), and the Windows task
// list as text.
#include "core/codex/running_codex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/process.h"
#include "core/codex/task_list.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

// Ends every part with a NUL, the layout of the kernel's cmdline and environ files, so {"codex",
// "exec"} becomes "codex\0exec\0"; an empty vector gives an empty file.
std::string nulJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p + '\0';
  return out;
}

// One process folder of a fake proc tree; unset parts are left out (unreadable).
struct fakeProcess {
  // Both the folder name and the number the scan reports.
  std::string pid;
  std::string comm;
  std::vector<std::string> cmdline;
  // Nothing here means the file is never written, so the scan meets an unreadable environment
  // rather than an empty one.
  std::optional<std::vector<std::string>> environ;
  // Each target becomes a symlink named by its index under fd/, the way open descriptors appear.
  std::optional<std::vector<std::string>> fds;  // link targets
  // Written as a symlink; process 99 points it at the home so its relative CODEX_HOME resolves
  // there.
  std::string cwd = "/";
};

// Writes comm with its trailing newline and the cmdline on every call, but environ and fd only
// when given, so one helper builds both readable and unreadable processes.
void addProcess(const std::string& proc, const fakeProcess& p) {
  const std::string dir = proc + "/" + p.pid;
  writeFile(dir + "/comm", p.comm + "\n");
  writeFile(dir + "/cmdline", nulJoined(p.cmdline));
  if (p.environ) writeFile(dir + "/environ", nulJoined(*p.environ));
  if (p.fds) {
    fs::create_directories(dir + "/fd");
    for (std::size_t i = 0; i < p.fds->size(); ++i)
      fs::create_symlink((*p.fds)[i], dir + "/fd/" + std::to_string(i));
  }
  fs::create_symlink(p.cwd, dir + "/cwd");
}

TEST(RunningCodexTest, CountsOnlyCodexProcessesThatUseThisHome) {
  TempDir t;
  const std::string home = t / "user";
  const std::string codexDir = home + "/.codex";
  fs::create_directories(codexDir);
  fs::create_directories(t / "other/.codex");
  fs::create_symlink(codexDir, t / "link-to-codex");
  const std::string proc = t / "proc";
  // Expected: 101 counts through HOME; 102 does not, since its CODEX_HOME names another home; 103
  // counts through a symlink with an upper-case comm; 104 counts through an open file in the home;
  // 105 does not, since comm is node; 106 counts because nothing clears it; 107 does not, its fd
  // only shares a prefix with the home; 99 counts with CODEX_HOME resolved against its cwd.
  const std::vector<fakeProcess> processes = {
      {"101", "codex", {"codex", "app-server"}, std::vector<std::string>{"HOME=" + home}, std::nullopt},
      {"102",
       "codex",
       {"codex"},
       std::vector<std::string>{"HOME=" + home, "CODEX_HOME=" + t / "other/.codex"},
       {}},
      {"103", "CODEX", {"codex", "exec"}, std::vector<std::string>{"CODEX_HOME=" + t / "link-to-codex"}, {}},
      {"104",
       "ChatGPT",
       {"/opt/ChatGPT/ChatGPT"},
       std::vector<std::string>{},
       std::vector<std::string>{"/dev/null", codexDir + "/state_5.sqlite"}},
      {"105", "node", {"node", "/usr/bin/codex"}, std::vector<std::string>{"HOME=" + home}, {}},
      {"106", "codex", {}, std::nullopt, std::nullopt},  // nothing readable: cannot be cleared
      {"107",
       "codex",
       {"codex"},
       std::vector<std::string>{"CODEX_HOME=", "HOME=" + t / "other"},
       std::vector<std::string>{codexDir + "-old/x"}},
      {"99", "codex", {"codex"}, std::vector<std::string>{"CODEX_HOME=.codex"}, {}, home},  // relative to cwd
  };
  for (const fakeProcess& p : processes) addProcess(proc, p);
  // A non-numeric entry whose comm says codex must be skipped, like the plain uptime file.
  writeFile(proc + "/self/comm", "codex\n");  // not a pid folder
  writeFile(proc + "/uptime", "1.0 1.0\n");

  const auto found = core::codexProcessesIn(proc, codexDir);
  ASSERT_TRUE(found) << found.error().message();
  // Pid 99 comes before 101, so the order is numeric, not textual. Each entry is the comm, the
  // pid, then the cmdline joined by spaces, and just the pid when the cmdline is empty.
  EXPECT_EQ(*found, (std::vector<std::string>{"codex (pid 99: codex)", "codex (pid 101: codex app-server)",
                                              "CODEX (pid 103: codex exec)",
                                              "ChatGPT (pid 104: /opt/ChatGPT/ChatGPT)", "codex (pid 106)"}));

  // A proc tree that cannot be read is an error, not an empty list.
  EXPECT_FALSE(core::codexProcessesIn(t / "no-proc", codexDir));
}

// Real processes named codex, started here with their own environments; the scan sees them
// through a proc tree holding only their entries.
TEST(RunningCodexTest, SeesRealProcessesThroughTheKernelsEntries) {
  TempDir t;
  const std::string codexDir = t / "home/.codex";
  fs::create_directories(codexDir);
  const std::string program = t / "bin/codex";
  fs::create_directories(t / "bin");
  // A copy of sleep under the name codex gives a real process whose comm is codex.
  fs::copy_file("/bin/sleep", program);
  const auto start = [&](const std::string& codexHome) {
    auto child = core::Child::start({.argv = {program, "60"}, .extraEnv = {"CODEX_HOME=" + codexHome}});
    if (!child) throw std::runtime_error(child.error().message());
    return std::move(*child);
  };
  core::Child mine = start(codexDir);
  core::Child elsewhere = start(t / "elsewhere");
  const std::string proc = t / "proc";
  fs::create_directories(proc);
  for (const core::Child* c : {&mine, &elsewhere}) {
    // Only these two pids are linked in, so the user's own processes stay out of the scan.
    fs::create_directory_symlink("/proc/" + std::to_string(c->pid()), proc + "/" + std::to_string(c->pid()));
  }
  // Waits for both children to run as codex before the scan, so it does not race their start.
  ASSERT_TRUE(testing_support::waitUntilRunning(mine.pid(), "codex"));
  ASSERT_TRUE(testing_support::waitUntilRunning(elsewhere.pid(), "codex"));

  const auto found = core::codexProcessesIn(proc, codexDir);
  ASSERT_TRUE(found) << found.error().message();
  // Only the child whose CODEX_HOME is this home counts; its cmdline is the program path and "60".
  EXPECT_EQ(*found,
            std::vector<std::string>{"codex (pid " + std::to_string(mine.pid()) + ": " + program + " 60)"});
  // Killed here so the sleeps do not outlive the test.
  mine.kill();
  elsewhere.kill();
}

TEST(RunningCodexTest, ErrorNamesTheProcessesAndKeepsItsKind) {
  const core::Error e = core::codexRunningError({"codex (pid 7: codex app-server)", "ChatGPT (pid 9)"},
                                                "/home/a b/it's/.codex");
  EXPECT_TRUE(e.is(core::ErrorKind::codex_running));
  EXPECT_EQ(e.message().rfind("codex is running: codex (pid 7: codex app-server), ChatGPT (pid 9); ", 0), 0u)
      << e.message();
  // The stop command is one the shell runs as it stands, for this home.
  EXPECT_NE(e.message().find("\"CODEX_HOME='/home/a b/it'\\''s/.codex' codex app-server daemon stop\""),
            std::string::npos)
      << e.message();
  EXPECT_NE(e.message().find("\"kill\""), std::string::npos);
}

// Each row's first field is the image name and its second the pid; the names codex.exe and
// ChatGPT.exe count in any case, and any malformed row fails the whole parse rather than being
// skipped.
TEST(TaskListTest, CodexImagesInAnyCaseAndBadCsv) {
  const struct {
    const char* name;
    std::string csv;
    std::vector<std::string> want;
    // Defaults to success, so only the failing cases spell it out.
    bool ok = true;
  } cases[] = {
      {"none", "\"explorer.exe\",\"1200\",\"Console\",\"1\",\"80,000 K\"\r\n", {}},
      {"codex and ChatGPT, any case",
       "\"CODEX.EXE\",\"4242\",\"Console\",\"1\",\"12,000 K\"\r\n"
       "\"svchost.exe\",\"800\",\"Services\",\"0\",\"9,000 K\"\r\n"
       "\"ChatGPT.exe\",\"77\",\"Console\",\"1\",\"200,000 K\"\r\n",
       {"CODEX.EXE (pid 4242)", "ChatGPT.exe (pid 77)"}},
      {"quotes doubled inside a field, blank lines, no final line end",
       "\n\"a \"\"b\"\"\",\"1\"\n\"codex.exe\",\"5\"",
       {"codex.exe (pid 5)"}},
      {"empty", "", {}},
      {"field count differs", "\"codex.exe\",\"1\",\"x\"\r\n\"codex.exe\",\"2\"\r\n", {}, false},
      {"quote not closed", "\"codex.exe,\"1\"\r\n", {}, false},
      {"stray quote", "codex\".exe,1\r\n", {}, false},
      {"text after a closing quote", "\"codex.exe\"x,\"1\"\r\n", {}, false},
  };
  for (const auto& c : cases) {
    const auto got = core::parseTaskList(c.csv);
    // A failed parse has no list to compare.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
