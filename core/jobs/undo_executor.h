// The undo's changes to files: the import's executor (executor.h) run backwards.
//
// The import lands a file with a rename that never replaces, its intent journaled first; the
// undo takes it back the same way. A file is never checked where it lies and then removed: it
// is first moved aside in its folder (the move journaled before it is made, as
// {"op":"undoAside","path","aside"}, synced) and checked there, and what is not the import's
// goes back, so a write landing between a check and a removal is never lost. An old copy from
// the backup folder comes back with a rename that never replaces either: a file that appeared
// at its name meanwhile stays, and the old copy goes beside it. A run cut off after a move
// finishes that file the same way when run again.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/crc.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"
#include "core/stores/rewrite.h"

namespace core {

// The name a file's old copy gets beside it, when the file changed since the import or a new
// file took its name: not a transcript name, so that no app lists it twice.
inline constexpr std::string_view kOldCopySuffix = ".before-import";

// The name, beside its old copy in the backup folder, of a conversation file an undo took back
// with the lines it gained after a move.
inline constexpr std::string_view kGrownSuffix = ".after-move";

// What came of giving a file its old copy back.
enum class restoreOutcome {
  restored,   // the old copy is in place
  changed,    // the file changed since the import (or is gone): it stays, kept in the report
  displaced,  // a new file took the name meanwhile: it stays, the old copy beside it, kept
};

// What came of bringing back a conversation file with the lines it gained after a move.
enum class grownOutcome {
  notGrown,  // it did not grow by appended lines alone: nothing done
  back,      // the old copy and the new lines are at the old place
  kept,      // it changed meanwhile, or the old place took a new file: it stays, kept
};

// A conversation file a move wrote at grown (sum landed), its old copy at backup and its
// old place path (grown itself when the move rewrote it in place); back takes its paths
// back to the old folder; zst: a stream of Zstandard frames.
struct grownFile {
  std::string grown;
  fileSum landed;
  std::string backup, path;
  const lineRewriter* back = nullptr;
  bool zst = false;
};

class undoExecutor {
 public:
  // The report gets what is removed and kept; chain: the journals undone, read whole (their
  // "undoAside" lines name what earlier runs left aside).
  undoExecutor(const undoRequest& req, PathStyle style, const std::vector<journalView>& chain,
               undoReport& report);

  // The journal the moves aside are recorded in from now on.
  void enter(const journalView& view) { view_ = &view; }

  // Where path's file is now: the name an earlier run moved it to and did not finish with,
  // else path.
  std::string where(const std::string& path) const;

  // Takes path away while it holds sum, what the import wrote; what names the file in the
  // report's reason for keeping it.
  Status takeAway(const std::string& path, const fileSum& sum, std::string_view what);

  // Puts backup in place of path while path holds sum: with the mode of the line ("mode", else
  // the mode of the file it replaces) and its time ("mtime", nanoseconds, when known). A file
  // changed since is kept with why.
  Result<restoreOutcome> restore(const std::string& path, const std::string& backup, const fileSum& sum,
                                 const Json& line, const std::string& why);

  // Puts backup's copy at path, where nothing is now (a file a move took away), with the mode
  // and time of the line. False when a new file took path meanwhile: it stays, kept, and the
  // copy goes beside it.
  Result<bool> bringBack(const std::string& backup, const std::string& path, const Json& line);

  // A file that grew since the move by appended lines alone: moved aside and checked there,
  // the old copy followed by those lines (taken back) put at the old place without replacing
  // (with the mode of the line and the grown file's time; its sum journaled first as
  // {"op":"undoGrown","path","size","crc"}, so that a run cut off afterwards knows it), then
  // the grown file moved into the backup folder beside the old copy (backup + kGrownSuffix).
  // A dry run only tells.
  Result<grownOutcome> bringBackGrown(const grownFile& file, const Json& line);

  // Whether path holds old, with nothing of an earlier run left aside.
  bool backAlready(const std::string& path, const fileSum& old) const;

  // A file something else needs stays: at path, or, moved aside by an earlier run, put back.
  Status keepHeld(const std::string& path, std::string why);

  // Removes a temporary file of a run cut off between creating and renaming it.
  Status removeTemp(const std::string& path);

  // Removes each folder that is empty, innermost first.
  void removeFolders(std::vector<std::string> folders);

  void keep(const std::string& path, std::string why);
  bool isKept(const std::string& path) const { return kept_.contains(path); }
  // Tells the request's step of a change on disk.
  void changed(const std::string& path) const;

  // The Codex rollouts taken away, or gone already.
  const std::vector<std::string>& removedRollouts() const { return removedRollouts_; }

 private:
  struct taken;
  Result<taken> take(const std::string& path, const fileSum& sum, const std::string& why);
  Result<std::string> moveAside(const std::string& path);
  Status putBack(const std::string& aside, const std::string& path, std::string why);
  Result<bool> land(const std::string& backup, const std::string& path, const Json& line,
                    const std::string& replaced);
  Status removeAside(const std::string& aside);
  Status storeGrown(const std::string& aside, const std::string& dest);
  void noteRollout(const std::string& path);

  const undoRequest& req_;
  PathStyle style_;
  undoReport& report_;
  const journalView* view_ = nullptr;
  std::map<std::string, std::vector<std::string>> asides_;
  std::map<std::string, fileSum> grownBack_;  // old place -> what an earlier run put there
  std::set<std::string> kept_;
  std::vector<std::string> removedRollouts_;
  int asideSerial_ = 0;
};

}  // namespace core
