// What must stay, whatever an undo would take back: a file another import that is not undone
// names in its journal (of either app), and every file of a conversation whose transcript
// changed since the import (its sub-agent transcripts, file snapshots, generated images).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"
#include "core/stores/sync.h"
#include "core/stores/workspace.h"

namespace core {

class undoHolds {
 public:
  // chosen: the backup folder of the import asked for; others: every other import not undone,
  // newest first (a file several rely on names the newest, the one to undo first).
  undoHolds(const undoRequest& req, const Host& host, const std::string& chosen,
            const std::vector<journalView>& others);

  // Finds the conversations whose transcript changed since the chain's imports, judged before
  // anything is taken away; where(path) is where the file is now (path, or the name an earlier
  // run of the undo moved it to).
  void findChanged(const std::vector<journalView>& chain,
                   const std::function<std::string(const std::string&)>& where);

  // Why a file must stay whatever it holds; empty when nothing holds it.
  std::string heldBy(const std::string& path) const;

 private:
  // A file of a conversation in the store: its conversation and whether it is the
  // conversation's own transcript.
  struct conversationFile {
    std::string id;
    bool transcript = false;
  };
  conversationFile conversationOf(const std::string& path) const;

  const std::string app_;
  PathStyle style_;
  std::vector<source> sessionDirs_;
  std::vector<conversationDir> conversationDirs_;
  std::map<std::string, std::string> relied_;  // path -> why another import needs it
  std::set<std::string> changed_;              // conversations
};

}  // namespace core
