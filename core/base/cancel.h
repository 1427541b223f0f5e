// Cancellation of a running job: the front end sets it (Ctrl-C, window closed), the job
// polls it between pieces of work and stops with an error of kind canceled.
#pragma once

#include <atomic>

#include "core/base/errors.h"
#include "core/base/words.h"

namespace core {

class CancelToken {
 public:
  void cancel() { flag_.store(true, std::memory_order_relaxed); }
  bool canceled() const { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

inline Error canceledError() {
  return Error(std::string(say("已取消")), ErrorKind::canceled);
}

// True when a token is given and set.
inline bool isCanceled(const CancelToken* token) { return token && token->canceled(); }

}  // namespace core
