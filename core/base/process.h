// Other programs: started from an argument vector, never through a shell, so no text of a
// path or a name can change what runs. Standard error of every child goes to /dev/null.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"

namespace core {

// Starts argv[0] (looked up on the program search path) and does not wait for it; a
// background thread collects its exit so it leaves no zombie behind.
Status startProcess(const std::vector<std::string>& argv);

// Runs argv[0] to its end and returns what it wrote on standard output. Fails when the
// program cannot start or does not exit with status 0.
Result<std::string> runOutput(const std::vector<std::string>& argv);

struct ChildOptions {
  std::vector<std::string> argv;
  // NAME=VALUE texts laid over the inherited environment (a name given here replaces it).
  std::vector<std::string> extraEnv;
  bool pipeStdin = false;   // else /dev/null
  bool pipeStdout = false;  // else /dev/null
};

struct Finished {
  int status;          // the exit status; 128 + signal number when killed by a signal
  std::string output;  // all it wrote on standard output
};

// Runs argv[0] to its end, with extraEnv laid over the environment as ChildOptions does and
// standard output captured. Fails only when the program cannot start or be waited for.
Result<Finished> runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv);

// A running program with optional pipes to its standard input and output. The owner talks
// through the descriptors, then waits; a child that is dropped while still running is
// killed and collected.
class Child {
 public:
  static Result<Child> start(const ChildOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // -1 when the stream was not piped or has been closed.
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  void closeStdin();
  void closeStdout();

  // Waits for the end and returns the exit status (128 + signal number when killed by a
  // signal). Later calls return the same status.
  Result<int> wait();
  // Waits at most timeout for the end: the exit status as wait() gives it, or nothing when
  // the child still runs.
  Result<std::optional<int>> waitFor(std::chrono::milliseconds timeout);
  // Writes all of data to the child's standard input. A child that has closed it gives an
  // error (EPIPE), never a SIGPIPE that would end this program.
  Status writeStdin(std::string_view data);
  // Sends SIGKILL unless the child has already been waited for.
  void kill();

 private:
  Child(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  void reset();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

}  // namespace core
