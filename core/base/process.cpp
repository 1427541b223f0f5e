/*
 * Starts other programs with posix_spawnp from an argument vector and talks to them through pipes.
 * spawn is the one place a child is made: it puts the given descriptors, or /dev/null, on standard
 * input and output, resets the signal mask and SIGPIPE, and passes the inherited environment with
 * extra entries laid over it. Child::start creates the pipes, spawns, closes the child's pipe ends
 * in this process and keeps the other ends. runToEnd and runOutput read standard output to its end
 * before waiting. A Child owns its pid and descriptors; a move empties the source, and destroying
 * a child that is still running kills and reaps it.
 */
#include "core/base/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/files.h"

extern char** environ;

namespace core {

namespace {

// The name part of a NAME=VALUE entry; an entry without "=" counts wholly as name.
std::string_view envName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The inherited environment with extra laid over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // An inherited entry is dropped when any extra entry has the same name, so the appended extra
    // is the only one left; for example, extra "LANG=C" drops an inherited "LANG=en_US.UTF-8".
    for (const std::string& x : extra) replaced = replaced || envName(x) == envName(entry);
    if (!replaced) out.emplace_back(entry);
  }
  // Extras keep their given order; two extras with the same name are both passed on.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The null pointer at the end is required by the exec call. The pointers stay valid only while
// texts lives unchanged, which is why spawn keeps args and env in locals until posix_spawnp
// returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Leaves fd at -1, so a second call on the same variable does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose both ends are closed in every other child started meanwhile.
Status makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(Error::fromErrno("pipe", "", errno));
  return {};
}

// Starts argv with the given descriptors as standard input and output (-1: /dev/null);
// standard error always goes to /dev/null. Signal mask and SIGPIPE are reset for the child.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                    int childIn, int childOut) {
  if (argv.empty() || argv[0].empty())
    return unexpected(Error("start: no program given", ErrorKind::invalid));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (childIn >= 0) {
    // dup2 gives the copy on 0 no close-on-exec flag, so the pipe end survives the exec while the
    // original O_CLOEXEC descriptor is closed in the child.
    posix_spawn_file_actions_adddup2(&actions, childIn, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (childOut >= 0) {
    posix_spawn_file_actions_adddup2(&actions, childOut, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An empty mask means the child starts with no signal blocked, even when the calling thread has
  // SIGPIPE blocked inside writeStdin. SIGPIPE goes back to its default action, so a child writing
  // to a closed pipe ends the usual way even when this program ignores SIGPIPE.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Copied because the exec call takes non-const char pointers into the texts.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = mergedEnvironment(extraEnv);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, so rc is what goes into the
  // error.
  const int rc = ::posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(Error::fromErrno("start", argv[0], rc));
  return pid;
}

// Worked examples: exit(3) gives 3, and a child ended by SIGKILL (9) gives 128 + 9 = 137.
int exitStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return raw;
}

}  // namespace

Status startProcess(const std::vector<std::string>& argv) {
  Result<pid_t> pid = spawn(argv, {}, -1, -1);
  if (!pid) return unexpected(pid.error());
  // The detached thread only reaps the child, retrying after EINTR; the status is discarded.
  std::thread([p = *pid] {
    int raw = 0;
    while (::waitpid(p, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<Finished> runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  // Standard input stays /dev/null because pipeStdin is left false.
  Result<Child> child = Child::start({.argv = argv, .extraEnv = extraEnv, .pipeStdout = true});
  if (!child) return unexpected(child.error());
  std::string out;
  // Reads until end of file, which comes only once every process holding the write end, the child
  // and anything it passed the descriptor to, has closed it.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(child->stdoutFd(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Closed before waiting; the read end is not needed once end of file was seen.
  child->closeStdout();
  Result<int> status = child->wait();
  if (!status) return unexpected(status.error());
  return Finished{*status, std::move(out)};
}

Result<std::string> runOutput(const std::vector<std::string>& argv) {
  Result<Finished> run = runToEnd(argv, {});
  if (!run) return unexpected(run.error());
  // Any nonzero status counts as failure, including 128 + signal for a killed child.
  if (run->status != 0)
    return unexpected(Error(fmt::format("{} exited with status {}", argv[0], run->status)));
  return std::move(run->output);
}

Result<Child> Child::start(const ChildOptions& options) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Closes whichever of the four ends are open; entries still at -1 are skipped.
  auto closeAll = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) closeFd(*fd);
  };
  if (options.pipeStdin) {
    if (Status s = makePipe(in); !s) return unexpected(s.error());
  }
  if (options.pipeStdout) {
    if (Status s = makePipe(out); !s) {
      closeAll();
      return unexpected(s.error());
    }
  }
  Result<pid_t> pid = spawn(options.argv, options.extraEnv, in[0], out[1]);
  // The child's ends must close here: while this process still holds out[1], reading out[0] would
  // never see end of file.
  closeFd(in[0]);
  closeFd(out[1]);
  if (!pid) {
    closeAll();
    return unexpected(pid.error());
  }
  return Child(*pid, in[1], out[0]);
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      waited_(other.waited_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child this object already owns is killed and reaped before the other one is taken over.
    reset();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    waited_ = other.waited_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() {
  reset();
}

void Child::reset() {
  closeStdin();
  closeStdout();
  // Killed and then waited for, so a dropped child leaves no zombie.
  if (pid_ > 0 && !waited_) {
    kill();
    (void)wait();
  }
  pid_ = -1;
}

void Child::closeStdin() {
  closeFd(in_);
}
void Child::closeStdout() {
  closeFd(out_);
}

Result<int> Child::wait() {
  // The status is cached, because once a process has been reaped a second waitpid cannot find it.
  if (waited_) return status_;
  int raw = 0;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) >= 0) break;
    if (errno != EINTR) return unexpected(Error::fromErrno("wait", std::to_string(pid_), errno));
  }
  waited_ = true;
  status_ = exitStatus(raw);
  return status_;
}

Result<std::optional<int>> Child::waitFor(std::chrono::milliseconds timeout) {
  if (waited_) return std::optional<int>(status_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running.
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      waited_ = true;
      status_ = exitStatus(raw);
      return std::optional<int>(status_);
    }
    if (got < 0 && errno != EINTR) return unexpected(Error::fromErrno("wait", std::to_string(pid_), errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<int>();
    // Never sleeps past the deadline; pauses grow 1, 2, 4, 8, 16, 32 ms and then stay at 50 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Status Child::writeStdin(std::string_view data) {
  if (in_ < 0) return unexpected(Error("write: standard input is not piped", ErrorKind::invalid));
  // SIGPIPE is held back on this thread while writing; one raised by this write is taken
  // off again, so a closed pipe only shows as the write's EPIPE.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE already pending before this write is left in place, so it is handled as before once
  // the mask is restored.
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  Status written = writeAll(in_, data, "standard input of " + std::to_string(pid_));
  if (!written && !alreadyPending) {
    const timespec zero{0, 0};
    // A zero timeout takes a pending SIGPIPE without blocking, and returns at once when none is
    // pending.
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // The thread's earlier mask comes back only after any SIGPIPE from this write has been consumed,
  // so that signal is never delivered.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written;
}

void Child::kill() {
  // Once the child has been waited for, its pid may belong to another process, so no signal is
  // sent.
  if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
}

}  // namespace core
