// Where an undo may change files, whatever the journal says.
//
// A journal lies in a folder anyone running as the user can edit, so the folders an undo may
// change never come from it alone: the app's store, the Claude desktop records' folders, and
// the import's target only when an import recorded it in either store (import_targets.h) and
// it is not a folder too broad to have been one.
#pragma once

#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"

namespace core {

class undoPlaces {
 public:
  undoPlaces(const undoRequest& req, const Host& host);

  // The journal being undone from now on: its target.
  void enter(const journalView& view);

  // Whether path lies in the store or the trusted target.
  bool allowed(const std::string& path) const { return inside(path, roots_); }
  // Whether path lies in the desktop app's record folders.
  bool inRecordFolders(const std::string& path) const { return inside(path, recordRoots_); }
  // Whether path lies in the backup folder dir of a journal.
  bool inBackup(const std::string& path, const std::string& dir) const { return inside(path, {dir}); }
  // Whether a folder the import says it made may go when empty: inside the places above, the
  // store itself, or the target with the folders made to hold it, none of them broad.
  bool folderAllowed(const std::string& dir) const;

  // Why a path of the journal is left untouched, for the report: "<path>：<why>，没有动".
  std::string notTouched(const std::string& path) const;

 private:
  std::string targetProblem(const std::string& target) const;
  bool inside(const std::string& path, const std::vector<std::string>& roots) const;

  const undoRequest& req_;
  const Host& host_;
  PathStyle style_;
  std::vector<std::string> recordRoots_;
  std::vector<std::string> roots_;
  std::string target_, targetProblem_;
};

}  // namespace core
