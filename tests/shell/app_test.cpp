// App: the job guard, the progress event, PickFolder's start folder and Reveal's choice.
#include "cmd/ferrylog/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scripted_shell.h"
#include "support.h"

namespace {

using ferrylog::App;
using ferrylog::DialogKind;
using testing_support::ScriptedShell;
using testing_support::TempDir;

TEST(ShellGuard, ConcurrentTakesHaveExactlyOneWinner) {
  App app({}, testing_support::testHost());
  // Eight threads race for the guard in each of 200 rounds, so a take that is not atomic has many
  // chances to let two through.
  constexpr int kThreads = 8;
  for (int round = 0; round < 200; ++round) {
    std::latch start(kThreads);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // The latch holds every thread until all eight have arrived, so the takes start together.
        start.arrive_and_wait();
        if (app.take()) ++winners;
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    // The winner's take leaves busy set until release, which also readies the next round.
    ASSERT_TRUE(app.busy.load());
    app.release();
  }
}

// A job that leaves through the given way out.
enum class Exit { normal, early, thrown };
// Returns -1 when the guard is refused, 1 on the early return and 0 otherwise; the thrown exit
// leaves by exception, so only the guard's destructor can clear busy on all three ways out.
int job(App& app, Exit exit) {
  ferrylog::JobGuard guard = app.takeJob();
  if (!guard) return -1;
  if (exit == Exit::early) return 1;
  if (exit == Exit::thrown) throw std::runtime_error("fault inside the job");
  return 0;
}

TEST(ShellGuard, ReleasedOnEveryWayOutAndNotByTheLoser) {
  App app({}, testing_support::testHost());
  for (Exit exit : {Exit::normal, Exit::early, Exit::thrown}) {
    try {
      (void)job(app, exit);
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(app.busy.load()) << static_cast<int>(exit);
  }

  // A second job while one runs is refused and leaves the winner's guard alone.
  ferrylog::JobGuard winner = app.takeJob();
  ASSERT_TRUE(winner);
  // The refused job's empty guard goes out of scope inside job, and busy must stay set for the
  // winner.
  EXPECT_EQ(job(app, Exit::normal), -1);
  EXPECT_TRUE(app.busy.load());
  // Moving the guard hands the hold over instead of releasing it; the moved-to guard frees busy
  // when the test ends.
  ferrylog::JobGuard moved = std::move(winner);
  EXPECT_TRUE(app.busy.load());
}

TEST(ShellGuard, CancelReachesTheRunningJobAndClosingEveryLaterOne) {
  App app({}, testing_support::testHost());
  app.CancelJob();  // none runs: nothing to do, and no fault
  {
    const ferrylog::JobGuard first = app.takeJob();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first.cancel()->canceled());
    app.CancelJob();
    EXPECT_TRUE(first.cancel()->canceled());
  }
  // The first guard's scope has ended, so this take succeeds and gets a cancel state of its own,
  // untouched by the earlier CancelJob.
  const ferrylog::JobGuard second = app.takeJob();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.cancel()->canceled()) << "a cancel is the job's own, not the next one's";
  app.closing();
  EXPECT_TRUE(second.cancel()->canceled());
  // The second guard is still alive, so this take is refused because the job slot is held.
  const ferrylog::JobGuard loser = app.takeJob();
  EXPECT_FALSE(loser);
}

TEST(ShellGuard, AJobStartedWhileClosingStartsCanceled) {
  App app({}, testing_support::testHost());
  // Closing does not block a new take on its own: the job is granted, but its cancel is already
  // set.
  app.closing();
  const ferrylog::JobGuard job = app.takeJob();
  ASSERT_TRUE(job);
  EXPECT_TRUE(job.cancel()->canceled());
}

TEST(ShellApp, ProgressSendsDoneAndTotalAsNumbers) {
  App app({}, testing_support::testHost());
  app.progress(1, 2);  // before startup: nowhere to send, and no fault
  ScriptedShell shell;
  app.startup(&shell);
  // 2^40 = 1099511627776 does not fit in 32 bits, so the expected text shows the total is carried
  // as a full 64-bit number.
  app.progress(5, std::int64_t{1} << 40);
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "progress");
  EXPECT_EQ(core::writeJson(events[0].args), "[5,1099511627776]");
}

TEST(ShellApp, PickFolderStartsInTheExistingParentElseOnTheDesktop) {
  TempDir home;
  const core::FakeHost host = testing_support::fakeHost(home.path());
  testing_support::writeFile(home / "work/existing/keep", "");
  const std::string desktopDir = home / "Desktop";

  struct Case {
    std::string current;
    bool withDesktop;
    std::string wantStart;
  };
  // The parent of the current path is used whenever it exists, even when the path itself exists,
  // so work/existing starts in work; a missing or relative parent falls back to the Desktop if
  // there is one, otherwise the home.
  const std::vector<Case> cases = {
      {home / "work/existing/target", true, home / "work/existing"},
      {home / "work/existing", false, home / "work"},
      {home / "missing/target", true, desktopDir},
      {home / "missing/target", false, home.path()},
      {"target", true, desktopDir},  // a relative parent is not a start folder
      {"", false, home.path()},
  };
  for (const Case& c : cases) {
    // The Desktop is removed and recreated for each case, so withDesktop alone decides which
    // fallback applies.
    std::filesystem::remove_all(desktopDir);
    if (c.withDesktop) std::filesystem::create_directories(desktopDir);
    App app({}, host);
    ScriptedShell shell;
    app.startup(&shell);
    shell.answer(std::string("/chosen/folder"));
    EXPECT_EQ(app.PickFolder(c.current), "/chosen/folder");
    const auto shown = shell.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, DialogKind::chooseFolder);
    EXPECT_EQ(shown[0].options.DefaultDirectory, c.wantStart) << "current " << c.current;
    EXPECT_EQ(shown[0].options.Title, "选一个新文件夹，对话用到的所有文件都会放在这里");
    EXPECT_TRUE(shown[0].options.CanCreateDirectories);
    EXPECT_TRUE(shown[0].options.Filters.empty());
  }
}

TEST(ShellApp, PickFolderKeepsTheCurrentFolderOnCancelOrError) {
  TempDir home;
  const core::FakeHost host = testing_support::fakeHost(home.path());
  App app({}, host);
  const std::string current = home / "target";
  // Without startup there is no window, so the current folder comes back without any dialog.
  EXPECT_EQ(app.PickFolder(current), current);  // no window yet

  ScriptedShell shell;
  app.startup(&shell);
  // An empty answer is a cancel and an error answer is a broken dialog; both calls below return
  // the current folder, and both dialogs were still shown.
  shell.answer(std::string());
  shell.answer(core::unexpected(core::Error("dialog broke")));
  EXPECT_EQ(app.PickFolder(current), current);
  EXPECT_EQ(app.PickFolder(current), current);
  EXPECT_EQ(shell.shown().size(), 2u);
}

TEST(ShellApp, RevealOpensFoldersAndSelectsEverythingElse) {
  TempDir dir;
  testing_support::writeFile(dir / "pack.zip", "zip");
  struct Case {
    std::string path;
    bool fileManagerAnswers;
    std::vector<std::string> wantShown;
    std::vector<std::vector<std::string>> wantStarted;
  };
  // A folder is opened with xdg-open without trying the file manager; a file goes to showItem
  // first and falls back to opening its parent only when showItem returns false, even when that
  // parent no longer exists; an empty path does nothing.
  const std::vector<Case> cases = {
      {dir.path(), true, {}, {{"xdg-open", dir.path()}}},
      {dir / "pack.zip", true, {dir / "pack.zip"}, {}},
      {dir / "pack.zip", false, {dir / "pack.zip"}, {{"xdg-open", dir.path()}}},
      {dir / "gone/it.zip", false, {dir / "gone/it.zip"}, {{"xdg-open", dir / "gone"}}},
      {dir / "name with 'quotes'; $(rm -rf x)",
       false,
       {dir / "name with 'quotes'; $(rm -rf x)"},
       {{"xdg-open", dir.path()}}},
      {"", true, {}, {}},
  };
  for (const Case& c : cases) {
    App app({}, testing_support::testHost());
    std::vector<std::string> shown;
    std::vector<std::vector<std::string>> started;
    // Records each path handed to the file manager as it arrives, so the name with quotes and
    // $(...) can be compared character for character.
    app.opener.showItem = [&](const std::string& p) {
      shown.push_back(p);
      return c.fileManagerAnswers;
    };
    app.opener.start = [&](const std::vector<std::string>& argv) -> core::Status {
      started.push_back(argv);
      return core::unexpected(core::Error("not installed"));  // ignored
    };
    app.Reveal(c.path);
    EXPECT_EQ(shown, c.wantShown) << c.path;
    EXPECT_EQ(started, c.wantStarted) << c.path;
  }
}

}  // namespace
