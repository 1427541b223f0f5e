// Which files of a Claude store a move of a project folder carries, and where to.
//
// Claude Code files a conversation under projects/<name>, the name made from the working
// folder it ran in (claudeProjectName of the physical path). Moving a folder moves every
// conversation that ran in it or in a folder inside it: its transcript <id>.jsonl and its
// folder <id>/ (sub-agent transcripts, tool results) go to the project folder named after the
// new working folder. The name cannot be turned back into the path, so each transcript's own
// working folder (its first "cwd") decides; one without any belongs to the folder named after
// the moved folder itself. What else lies in a project folder (notes, memory) goes along when
// every conversation of the folder goes to one place.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/jobs/move_records.h"

namespace core {

struct movedFile {
  std::string from, to;  // paths below the projects folder, "/"-separated
  bool rewritten = false;  // a transcript (".jsonl"): its paths are rewritten on the way
  // The conversation it belongs to (its transcript <id>.jsonl, its folder <id>/); empty for
  // the project folder's other files.
  std::string conversation;
  bool own = false;  // the conversation's own transcript
};

struct claudeMovePlan {
  std::vector<movedFile> files;
  std::set<std::string> conversations;  // the session ids that move
  std::set<std::string> folders;        // the project folders files leave (names below projects)
};

// The plan for the store's projects folder. moves: the move as the user named it and, when
// links make them differ, the same move of the physical paths; the first one's physical new
// path names the new project folders. Fails with kind invalid when a conversation would stay in
// its own project folder (old and new names the same).
Result<claudeMovePlan> planClaudeMove(const std::string& projectsDir, const std::vector<folderMove>& moves,
                                      const std::string& newPhysical);

}  // namespace core
