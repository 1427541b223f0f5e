// What happens to one entry of a pack: the one decision behind the import, its dry run and
// verify.
//
// The decision is a pure function of the plan's answer for the entry and of what lies on disk
// now, gathered by the caller into facts. The import decides before it extracts, asks again
// with the size once a local copy makes it matter, and decides once more when the disk
// changed under it (something appeared where nothing was); the dry run decides with sizes
// counted instead of written; verify checks what the decisions leave. So all three count and
// name the fates alike.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/line_relation.h"
#include "core/base/words.h"
#include "core/jobs/job_result.h"

namespace core {

enum class fateKind {
  add,         // written where nothing is
  keepBeside,  // written under a " (导入)" name beside a different file
  replace,     // a local transcript replaced, after a backup, by a copy holding all its lines
  fork,        // a copy that went on in its own way, added as a conversation of its own
  repair,      // this import's own work that an interrupted run left unfinished, written again
  skip,        // left as it is (why says why)
  none,        // not a file of this computer (another entry wins its place, no local place)
  removed,     // a conversation deleted on this computer: not brought back
  record,      // a desktop record, written with the others after the files
  measure,     // undecided until the size of the pack's copy, as written, is known
};

// "add", "keep", "update", "fork", "repair", "skip", "none", "removed", "record", "measure":
// the dry run's words.
std::string_view fateName(fateKind kind);

struct entryFate {
  fateKind kind = fateKind::none;
  std::string dest;  // where the pack's copy goes, or the file that is left
  std::string why;   // for skip and none; may be empty
};

// What lies at one name, as a non-transcript file of the pack sees it.
enum class found {
  nothing,     // free
  same,        // the pack's content
  other,       // anything else
  unfinished,  // differs, and an interrupted run of this import wrote it
};

// A file of a workspace, an output or a conversation folder. chain[i] is what lies at the
// i-th name tried (dest, then its " (导入)" names in order), as far as the caller looked: it
// looks on while decideFile asks for more (returns nullopt).
struct fileFacts {
  bool outside = false;  // no place that stays inside its folder
  // proven: an unfinished file is a prefix of what this import writes there (set once the
  // pack's copy is extracted); nullopt until known.
  std::optional<bool> proven;
};

// The fate of a non-transcript file, looking at the names one by one through look(i), which
// gives the name tried i-th and what is there. Never replaces a different file.
template <class Look>
entryFate decideFile(const fileFacts& f, Look look);

// A transcript (or another file of a conversation's folder in the store).
struct transcriptFacts {
  bool removed = false;     // its conversation was deleted here
  bool superseded = false;  // another entry of the pack goes to the same local file and wins
  std::string path;         // its local place; empty when it has none
  bool present = false;     // a local file is there
  std::int64_t localSize = 0;
  std::int64_t localMtime = 0;  // nanoseconds
  bool unfinished = false;      // an interrupted run of this import wrote it, differently
  std::optional<bool> proven;   // as fileFacts::proven
  // How the local copy (first) and the pack's copy as written (second) relate by their lines;
  // nullopt until known.
  std::optional<lineRelation> lines;
  bool forkable = false;   // a conversation's own transcript at its own place: may fork
  bool forkPlace = false;  // the place of a fork of the conversation
  std::int64_t now = 0;    // nanoseconds
};

// The fate of a transcript, by lines, never by size, wherever the local copy lies (a Codex
// rollout archived or compressed here is compared where it is): one that holds every line of
// the pack's stays; one whose every line the pack's holds is replaced after a backup, unless it
// changed in the last ten minutes (its app may be writing it). When the pack's copy has lines
// the local one lacks and it may not replace it, a conversation's own transcript forks: the
// pack's copy becomes a conversation of its own (written at a fork's place, where nothing is,
// it is the fork). This import's own unfinished work is repaired once proven. measure while the
// lines (or the proof) are needed and not given.
entryFate decideTranscript(const transcriptFacts& f);

// The fate of an entry that is never written whatever the disk holds: a link or a device.
entryFate specialFate();

// Entries left out whole, named in the result: a place this computer cannot reach (a name or a
// path too long, unreachablePath), or data the pack cannot give (damaged, or sharing another
// entry's).
enum class leftOut { tooLong, damaged };

// The fate of an entry left out: dest and why for tooLong, the read error for damaged.
entryFate leftOutFate(leftOut kind, std::string dest, std::string_view why);

// What an entry is, for counting.
enum class entryClass {
  file,        // a workspace, output or conversation-folder file
  transcript,  // a file of the store's conversations
  other,       // a desktop record, a link or device: counted only when skipped
};

// The counts of an import, from its fates; the same for the import, its dry run and verify.
class fateTally {
 public:
  // An entry taken by the import with its final fate; bytes as written (0 when nothing is).
  // conversation: the session id of a transcript, empty for other entries.
  void add(const entryFate& fate, entryClass what, const std::string& conversation, std::int64_t bytes);
  // An entry never even looked at (a name that could lead anywhere): skipped.
  void refuse(std::int64_t n = 1) { result_.Skipped += n; }
  // An entry left out whole: skipped, its name (made valid UTF-8) in TooLong or Damaged.
  void leave(leftOut kind, std::string_view name);
  // The result with Sessions, Removed and Forked counted per conversation.
  JobResult result() const;

 private:
  JobResult result_;
  std::set<std::string, std::less<>> sessions_, removed_, forked_;
};

template <class Look>
entryFate decideFile(const fileFacts& f, Look look) {
  if (f.outside) return {fateKind::skip, "", std::string(say("这个名字会写到该去的文件夹外面"))};
  for (int i = 0;; ++i) {
    const auto [name, there] = look(i);
    switch (there) {
      case found::nothing:
        return {i == 0 ? fateKind::add : fateKind::keepBeside, name,
                std::string(i == 0 ? "" : say("原来的文件不一样，压缩包里的放在旁边"))};
      case found::same:
        return {fateKind::skip, name, std::string(say("已经有一模一样的文件"))};
      case found::unfinished:
        if (!f.proven) return {fateKind::measure, name, ""};
        if (*f.proven) return {fateKind::repair, name, std::string(say("上次没导完的文件，重新写"))};
        break;
      case found::other:
        break;
    }
  }
}

}  // namespace core
