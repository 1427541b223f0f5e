/*
 * Counts bytes done and calls the callback, skipping calls within 80 ms of the last unless the
 * total is reached.
 */
#include "core/base/progress.h"

#include "core/base/sizes.h"

namespace core {

namespace {
constexpr std::int64_t kThrottleNanos = 80'000'000;
}

void progressWriter::add(std::int64_t n) {
  done_ = addSizes(done_, n);
  if (!fn_) return;
  const std::int64_t now = host_.nowNanos();
  if (last_ != 0 && now - last_ <= kThrottleNanos && done_ < total_) return;
  last_ = now;
  fn_(done_, total_);
}

}  // namespace core
