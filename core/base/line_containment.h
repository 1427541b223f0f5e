// Whether every line of one stream is in another, in the same order: a copy of a transcript
// still holds what was carried over when the conversation went on afterwards (lines added
// after or between the old ones), and does not when a line went missing or changed.
//
// Lines are compared by their SHA-256 digests, computed as the bytes stream by, so neither
// stream is held in memory beyond one read buffer, whatever the length of its lines. A line is
// what lies before its line feed; a last line without one equals the same line with one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/io.h"
#include "core/base/line_digest.h"

namespace core {

// After this many lines not found, the search stops: each one costs a read of the rest of the
// searched stream.
inline constexpr std::int64_t kMissingLineLimit = 10;

struct containment {
  std::int64_t lines = 0;         // lines of the expected stream
  std::int64_t missing = 0;       // of them, those not found in order (at most kMissingLineLimit)
  std::int64_t firstMissing = 0;  // the first of them, counted from 1; 0 when none
  bool counted = true;            // false: the search stopped at the limit, more may be missing

  bool complete() const { return missing == 0; }
};

// Opens the searched stream at its beginning (again after a line was not found in it).
using streamOpener = std::function<Result<std::unique_ptr<Reader>>()>;

// Written the expected stream, in pieces of any size, it looks for each line in the searched
// stream after the line matched before it. Cancellation is checked at every read of the
// searched stream.
class lineContainment final : public Writer {
 public:
  lineContainment(streamOpener open, const CancelToken* cancel);
  ~lineContainment() override;
  lineContainment(const lineContainment&) = delete;
  lineContainment& operator=(const lineContainment&) = delete;

  // Fails with the searched stream's open or read error, or the canceled error.
  Status write(std::string_view data) override;
  // Takes the last line when it had no line feed, and tells what was found. The same errors as
  // write.
  Result<containment> finish();

 private:
  class searched;
  Status find(const lineDigest& want);

  streamOpener open_;
  const CancelToken* cancel_;
  lineDigestWriter lines_;
  std::unique_ptr<searched> in_;
  std::int64_t matchedEnd_ = 0;  // offset in the searched stream after the last line found
  containment found_;
};

}  // namespace core
