#include "cmd/ferrylog-cli/signals.h"

#include <pthread.h>

#include <csignal>

namespace cli {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  taker_ = std::thread([this] { take(); });
}

StopSignals::~StopSignals() {
  // The taking thread wakes only for a signal of its set: send it one that it then ignores.
  closing_.store(true);
  pthread_kill(taker_.native_handle(), SIGINT);
  taker_.join();
}

void StopSignals::take() {
  const sigset_t set = stopSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (closing_.load()) return;
    int none = 0;
    if (caught_.compare_exchange_strong(none, sig)) token_.cancel();
  }
}

}  // namespace cli
