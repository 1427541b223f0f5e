// A moved Claude conversation whose id the new project folder holds a transcript of already
// (the user went on with a copy there, or moved the folder back and forth). Claude Code finds a
// conversation only by the file named after its id, so the moved copy never lands beside the
// one there under another name: the two are related by their lines. The one there holds every
// moved line: the moved copy is not written. The moved copy holds every line of the one there:
// it replaces it (a backup first). Neither: the moved copy becomes a conversation of its own, a
// fork with a new id in its file names and lines, its title marked as the copy from before the
// move. The conversation's other files (sub-agent transcripts, tool results) follow its
// transcript's decision.
#pragma once

#include <optional>
#include <string>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/jobs/executor.h"
#include "core/stores/id_change.h"
#include "core/stores/rewrite.h"

namespace core {

// What a fork of a moved conversation shows after its title.
inline constexpr std::string_view kMovedForkMark = "（移动前）";

enum class clashKind {
  same,      // the one there holds every moved line
  replaced,  // the moved copy holds every line of the one there
  forked,    // neither
};

struct movedClash {
  clashKind kind = clashKind::same;
  std::optional<fileIdentity> there;  // the transcript there, as it was when related
  // forked: the fork's id and the changes that make the moved copies the fork's, of its own
  // transcript (its marked title at the end) and of its other transcripts.
  std::string fork;
  textChange transcript, others;
};

// "same", "replaced", "forked": the move's step for a file so carried.
std::string_view clashStep(clashKind kind);

// The decision for conversation id, its transcript at from written through rewriter, and the
// transcript at there. The fork's id is the same at every run for the same copy. The error of
// reading either copy, or the canceled error.
Result<movedClash> decideClash(const std::string& id, const std::string& from, const lineRewriter& rewriter,
                               const std::string& there, const CancelToken* cancel);

}  // namespace core
