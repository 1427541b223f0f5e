/*
 * Serialises imports and undos with flock locks on a store's LOCK file and on the target folder.
 * lockForChange opens the store lock first and retries non-blocking flock until a shared deadline,
 * then does the same for the target. It stops early if cancel is set. Each descriptor is stored in
 * a move-only changeLock as soon as it is opened. On any early return the partly filled object is
 * destroyed and its descriptors are closed, so no lock is left behind.
 */
#include "core/base/change_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "core/base/files.h"
#include "core/base/paths.h"
#include "core/base/words.h"

namespace core {

namespace {

// The pause between lock attempts while another holder keeps the lock.
constexpr std::chrono::milliseconds kRetryEvery{50};

Error busyError(const std::string& folder) {
  return Error(sayf("另一个导入或撤销正在使用 {}，请等它结束后再试", folder), ErrorKind::busy);
}

// The store's lock file, opened without following a link and without blocking on a pipe or
// a device someone put there.
Result<int> openStoreLock(const std::string& storeRoot) {
  const PathStyle style = PathStyle::posix();
  const std::string folder = style.join(storeRoot, kBackupFolder);
  if (Status s = makeDirs(folder); !s) return unexpected(s.error());
  const std::string path = style.join(folder, kLockName);
  // O_NONBLOCK keeps the open from hanging on a pipe or device found at LOCK. Read access is
  // enough because flock needs only an open descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  struct stat st {};
  // The check runs on the opened descriptor, so it examines the very file that will be locked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(Error(sayf("锁文件不是普通文件：{}", path), ErrorKind::invalid));
  }
  return fd;
}

Result<int> openTarget(const std::string& target) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(Error::fromErrno("open", target, errno));
  return fd;
}

// flock(LOCK_EX) on fd, retried until deadline; folder names what the lock guards.
Status lockBy(int fd, const std::string& folder, std::chrono::steady_clock::time_point deadline,
              const CancelToken* cancel) {
  for (;;) {
    // Non-blocking, so between attempts the loop can notice cancellation and the deadline.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    // EWOULDBLOCK is the only failure that means another holder has the lock; any other errno ends
    // the wait.
    if (errno != EWOULDBLOCK) return unexpected(Error::fromErrno("flock", folder, errno));
    if (isCanceled(cancel)) return unexpected(canceledError());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return unexpected(busyError(folder));
    // Sleeps at most until the deadline: with 20 ms left it sleeps 20 ms, not 50 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryEvery, deadline - now));
  }
}

}  // namespace

// The source is left with -1 in both fields, so its destructor closes nothing.
changeLock::changeLock(changeLock&& other) noexcept
    : store_(std::exchange(other.store_, -1)), target_(std::exchange(other.target_, -1)) {}

changeLock& changeLock::operator=(changeLock&& other) noexcept {
  if (this != &other) {
    // Any locks this object already holds are given up before it takes over the other's.
    release();
    store_ = std::exchange(other.store_, -1);
    target_ = std::exchange(other.target_, -1);
  }
  return *this;
}

changeLock::~changeLock() {
  release();
}

// Closing the descriptor is what releases its lock.
void changeLock::release() {
  // Releases in the reverse of the order of taking: target, then store.
  for (int* fd : {&target_, &store_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

Result<changeLock> lockForChange(const std::string& storeRoot, const std::string& target,
                                 std::chrono::milliseconds wait, const CancelToken* cancel) {
  // One deadline covers both locks, so the whole call waits at most about wait, not twice that.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  changeLock held;
  auto store = openStoreLock(storeRoot);
  if (!store) return unexpected(store.error());
  // Stored before locking, so a failed or cancelled wait still closes this descriptor when held is
  // destroyed.
  held.store_ = *store;
  if (Status s = lockBy(held.store_, storeRoot, deadline, cancel); !s) return unexpected(s.error());
  // With an empty target only the store is locked.
  if (target.empty()) return held;
  auto folder = openTarget(target);
  if (!folder) return unexpected(folder.error());
  held.target_ = *folder;
  if (Status s = lockBy(held.target_, target, deadline, cancel); !s) return unexpected(s.error());
  return held;
}

}  // namespace core
