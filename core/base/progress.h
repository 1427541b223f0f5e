// Progress of a long job: bytes done and bytes in total, reported through a callback that
// fires at most about every 80 ms, and always when the total is reached.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/host.h"

namespace core {

// Called with (done, total); may be absent.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

class progressWriter {
 public:
  progressWriter(std::int64_t total, Progress fn, const Host& host)
      : total_(total), fn_(std::move(fn)), host_(host) {}

  // Counts n bytes and calls the callback unless it fired less than 80 ms ago and the total
  // is not yet reached.
  void add(std::int64_t n);

  std::int64_t done() const { return done_; }
  std::int64_t total() const { return total_; }

 private:
  std::int64_t done_ = 0;
  std::int64_t total_;
  Progress fn_;
  const Host& host_;
  std::int64_t last_ = 0;  // when the callback last fired, nanoseconds; 0 = never
};

}  // namespace core
