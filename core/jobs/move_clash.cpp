/*
 * Decides what a move does with a conversation whose transcript already exists in the destination
 * project folder. It relates the lines of the copy there, read as is, to the moved copy, read
 * through the move's rewriter. decideClash records the identity of the copy there before relating.
 * Only the forked outcome calls makeFork, which sets the fork id and the changes its files get.
 */
#include "core/jobs/move_clash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/base/crc.h"
#include "core/base/line_relation.h"
#include "core/base/time.h"
#include "core/claude/titles.h"
#include "core/jobs/forks.h"
#include "core/stores/config.h"

namespace core {

namespace {

// The copy at path through rewriter, for relateLines.
copyFeed copyOf(const std::string& path, const lineRewriter& rewriter) {
  // The lambda captures path and rewriter by reference, so both must outlive the feed; decideClash
  // uses the feed only while its arguments are alive.
  return [&path, &rewriter](Writer& out) -> Status {
    auto in = FileReader::open(path);
    if (!in) return unexpected(in.error());
    return rewriter.copy(out, **in);
  };
}

// The fork of conversation id made from its transcript at from.
Status makeFork(const std::string& id, const std::string& from, movedClash& clash) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return unexpected(Error::fromErrno("stat", from, errno));
  auto sum = sumOfFile(from);
  if (!sum) return unexpected(sum.error());
  // The modification time becomes nanoseconds (seconds times kNanosPerSecond plus the nanosecond
  // part) before it goes to forkId with the id and the CRC.
  clash.fork = forkId(id, sum->crc, st.st_mtim.tv_sec * kNanosPerSecond + st.st_mtim.tv_nsec);
  clash.transcript = forkChange(kClaude, id, clash.fork, forkTitle(claudeTranscriptTitle(from), kMovedForkMark));
  clash.others = {id, clash.fork, ""};
  return {};
}

}  // namespace

std::string_view clashStep(clashKind kind) {
  switch (kind) {
    case clashKind::same:
      return "same";
    case clashKind::replaced:
      return "replaced";
    case clashKind::forked:
      break;
  }
  // A kind outside the three cases also reaches this line and reads as "forked".
  return "forked";
}

Result<movedClash> decideClash(const std::string& id, const std::string& from, const lineRewriter& rewriter,
                               const std::string& there, const CancelToken* cancel) {
  movedClash clash;
  // The identity is taken before relating so that a later write to the copy there can be detected.
  clash.there = identityAt(AT_FDCWD, there);
  const lineRewriter asIs(PathStyle::posix());
  auto lines = relateLines(copyOf(there, asIs), copyOf(from, rewriter), cancel);
  if (!lines) return unexpected(lines.error());
  // This test comes first, so when each copy holds all of the other's lines, the clash is returned
  // unchanged instead of being marked replaced.
  if (lines->secondInFirst) return clash;
  if (lines->firstInSecond) {
    clash.kind = clashKind::replaced;
    return clash;
  }
  clash.kind = clashKind::forked;
  if (Status s = makeFork(id, from, clash); !s) return unexpected(s.error());
  return clash;
}

}  // namespace core
