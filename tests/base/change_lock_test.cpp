// The lock an import or undo holds on a store and a target: who waits, who is refused as
// busy, and that the lock goes with its holder, never with a file.
#include "core/base/change_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "core/base/files.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using core::ErrorKind;
using core::lockForChange;
using testing_support::TempDir;

constexpr auto kShortWait = 100ms;

// Two stores and two targets in a throwaway folder.
struct Places {
  TempDir t;
  std::string storeA = t / "a/.claude", storeB = t / "b/.codex";
  std::string target1 = t / "target1", target2 = t / "target2";
  std::string linkToTarget1 = t / "link1";  // the same folder by another name
  Places() {
    for (const std::string& dir : {storeA, storeB, target1, target2}) {
      std::filesystem::create_directories(dir);
    }
    std::filesystem::create_directory_symlink(target1, linkToTarget1);
  }
  std::string lockFile(const std::string& store) const {
    return store + "/" + std::string(core::kBackupFolder) + "/" + std::string(core::kLockName);
  }
};

// While one change holds a store and a target, a second one of either waits, then is refused as
// busy, or stops as soon as it is canceled.
TEST(ChangeLockTest, ASecondChangeOfTheSameStoreOrTargetWaits) {
  Places p;
  const auto first = lockForChange(p.storeA, p.target1, kShortWait, nullptr);
  ASSERT_TRUE(first) << first.error().message();
  const struct {
    const char* name;
    std::string store, target;
    bool cancel;             // canceled while it waits up to a minute
    std::string busyFolder;  // empty: the second gets its locks
  } cases[] = {
      {"same store, other target", p.storeA, p.target2, false, p.storeA},
      {"same store, no target", p.storeA, "", false, p.storeA},
      {"other store, same target", p.storeB, p.target1, false, p.target1},
      {"other store, same target through a link", p.storeB, p.linkToTarget1, false, p.linkToTarget1},
      {"other store, other target", p.storeB, p.target2, false, ""},
      {"other store, no target", p.storeB, "", false, ""},
      {"canceled waiting for the store", p.storeA, "", true, p.storeA},
      {"canceled waiting for the target", p.storeB, p.target1, true, p.target1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::CancelToken cancel;
    auto waiting = std::async(std::launch::async, [&] {
      return lockForChange(c.store, c.target, c.cancel ? std::chrono::milliseconds(60s) : kShortWait,
                           &cancel);
    });
    if (c.cancel) cancel.cancel();
    const auto second = waiting.get();
    if (c.busyFolder.empty()) {
      EXPECT_TRUE(second) << second.error().message();
      continue;
    }
    ASSERT_FALSE(second);
    if (c.cancel) {
      EXPECT_TRUE(second.error().is(ErrorKind::canceled)) << second.error().message();
      continue;
    }
    EXPECT_TRUE(second.error().is(ErrorKind::busy)) << second.error().message();
    EXPECT_EQ(second.error().message(), "另一个导入或撤销正在使用 " + c.busyFolder + "，请等它结束后再试");
  }
}

// A child process that takes the locks and keeps them until it is killed.
class Holder {
 public:
  Holder(const std::string& store, const std::string& target) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const auto held = lockForChange(store, target, kShortWait, nullptr);
      const char said = held ? '1' : '0';
      (void)::write(ready[1], &said, 1);
      for (;;) pause();
    }
    ::close(ready[1]);
    char said = 0;
    held_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == '1';
    ::close(ready[0]);
  }
  ~Holder() { kill(); }
  bool held() const { return held_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// However its holder ends, the lock is free again and its file stays.
TEST(ChangeLockTest, TheLockGoesWithItsHolder) {
  Places p;
  Holder child(p.storeA, p.target1);
  ASSERT_TRUE(child.held());
  const auto refused = lockForChange(p.storeA, "", kShortWait, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::busy)) << refused.error().message();

  auto waiting =
      std::async(std::launch::async, [&] { return lockForChange(p.storeA, p.target1, 30s, nullptr); });
  // Still waiting while the other process holds the lock, and through its death it gets it.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  child.kill();
  std::optional<core::changeLock> mine;
  {
    auto got = waiting.get();
    ASSERT_TRUE(got) << got.error().message();
    mine.emplace(std::move(*got));
  }
  struct stat st {};
  ASSERT_EQ(lstat(p.lockFile(p.storeA).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A program started while the lock is held does not keep it once its holder lets go.
  const std::string sleeper = "/bin/sleep";
  char* argv[] = {const_cast<char*>(sleeper.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, sleeper.c_str(), nullptr, nullptr, argv, environ), 0);
  mine.reset();
  const auto again = lockForChange(p.storeA, p.target1, kShortWait, nullptr);
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(again) << again.error().message();
  EXPECT_TRUE(core::fileExists(p.lockFile(p.storeA)));
}

// Nothing is written through a link planted at the lock file, nothing waits on a pipe there,
// and a lock that cannot be taken leaves none held.
TEST(ChangeLockTest, RefusesWhatIsNotItsOwnFileOrAFolder) {
  enum class planted { link, folder, pipe, targetIsFile };
  const struct {
    const char* name;
    planted what;
  } cases[] = {
      {"LOCK is a link", planted::link},
      {"LOCK is a folder", planted::folder},
      {"LOCK is a pipe", planted::pipe},
      {"the target is a file", planted::targetIsFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    const std::string lock = p.lockFile(p.storeA);
    const std::string victim = p.t / "victim";
    std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
    std::string target = p.target1;
    switch (c.what) {
      case planted::link:
        ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
        break;
      case planted::folder:
        std::filesystem::create_directories(lock);
        break;
      case planted::pipe:
        ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        break;
      case planted::targetIsFile:
        target = p.t / "afile";
        testing_support::writeFile(target, "x");
        break;
    }
    const auto got = lockForChange(p.storeA, target, kShortWait, nullptr);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().is(ErrorKind::busy)) << got.error().message();
    EXPECT_FALSE(core::fileExists(victim));
    if (c.what == planted::targetIsFile) {
      const auto storeOnly = lockForChange(p.storeA, "", kShortWait, nullptr);
      EXPECT_TRUE(storeOnly) << storeOnly.error().message();
    }
  }
}

}  // namespace
