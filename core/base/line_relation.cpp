#include "core/base/line_relation.h"

#include <vector>

#include "core/base/line_digest.h"

namespace core {

Result<lineRelation> relateLines(const copyFeed& first, const copyFeed& second, const CancelToken* cancel) {
  std::vector<lineDigest> held;
  lineDigestWriter hold(
      [&](const lineDigest& d) {
        held.push_back(d);
        return Status{};
      },
      cancel);
  if (Status s = first(hold); !s) return unexpected(s.error());
  (void)hold.finish();
  // One pass over the second: matched counts the first's lines met in order; at is where the
  // second's next line is looked for in the first (greedy matching finds a subsequence
  // whenever there is one).
  std::size_t matched = 0, at = 0;
  bool secondInFirst = true;
  lineDigestWriter walk(
      [&](const lineDigest& d) {
        if (matched < held.size() && held[matched] == d) ++matched;
        if (!secondInFirst) return Status{};
        while (at < held.size() && held[at] != d) ++at;
        if (at == held.size()) {
          secondInFirst = false;
          return Status{};
        }
        ++at;
        return Status{};
      },
      cancel);
  if (Status s = second(walk); !s) return unexpected(s.error());
  (void)walk.finish();
  return lineRelation{matched == held.size(), secondInFirst};
}

}  // namespace core
