// The signals that stop a command: SIGINT (Ctrl-C), SIGTERM, SIGHUP (terminal closed, ssh
// dropped) and SIGQUIT. They are blocked in every thread and taken by one thread of their own,
// which only sets a cancel token: nothing runs inside a signal handler. The command's core calls
// notice the token, remove what they made (a half-written pack, the private copy of the Codex
// database) and return, and the program exits with 128 + the signal's number.
#pragma once

#include <atomic>
#include <thread>

#include "core/base/cancel.h"

namespace cli {

class StopSignals {
 public:
  // Blocks the four signals in the calling thread, and so in every thread started after it,
  // then starts the thread that takes them. Construct it first thing in main, before any other
  // thread exists, and only once.
  StopSignals();
  // Ends the taking thread; a stop signal that comes later is left pending, blocked.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set by the first stop signal; the token the command hands to the core.
  const core::CancelToken& token() const { return token_; }
  // The number of the first stop signal taken; 0 while none came. Later ones change nothing:
  // the clean-up under way is not cut short.
  int caught() const { return caught_.load(); }

 private:
  void take();

  core::CancelToken token_;
  std::atomic<int> caught_{0};
  std::atomic<bool> closing_{false};
  std::thread taker_;
};

}  // namespace cli
