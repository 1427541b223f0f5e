// How two copies of one transcript relate line by line: whether each holds every line of the
// other in the same order. A copy that went on after the other was taken holds it; two copies
// that each went on in their own way (on two computers) hold neither.
//
// Lines are compared by their SHA-256 digests, as in lineContainment: a line is what lies
// before its line feed, a last line without one equals the same line with one. The digests of
// the first copy are held in memory (32 bytes a line); the second only streams by.
#pragma once

#include <functional>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/io.h"

namespace core {

struct lineRelation {
  bool firstInSecond = false;  // every line of the first is in the second, in order
  bool secondInFirst = false;  // and the other way round
};

// Writes one copy, whole, to the writer it is given; its error stops the comparison.
using copyFeed = std::function<Status(Writer&)>;

// The relation of the copies that first and second write. The first error of a feed, or the
// canceled error (checked at every piece written).
Result<lineRelation> relateLines(const copyFeed& first, const copyFeed& second, const CancelToken* cancel);

}  // namespace core
