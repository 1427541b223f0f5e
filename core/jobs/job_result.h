// The outcome record of export and import, sent to the page and printed by the CLI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace core {

struct JobResult {
  std::string Path;
  std::int64_t Sessions = 0;
  std::int64_t Files = 0;
  std::int64_t Bytes = 0;
  std::int64_t Added = 0;
  std::int64_t Updated = 0;
  std::int64_t Skipped = 0;
  std::int64_t Removed = 0;
  std::vector<std::string> CreatedDirs;
  std::int64_t Folders = 0;
  std::int64_t FolderFiles = 0;
  std::int64_t Kept = 0;
  std::vector<std::string> SkippedFolders;
  std::int64_t Outputs = 0;
  std::int64_t OutputBytes = 0;
  std::int64_t Listed = 0;
  std::string Target;
  std::string BackupDir;
  std::string Note;
  // Whether Note tells of something left undone (a warning) rather than only what to do next.
  bool NoteWarns = false;
  // Export: packs this program wrote (the destination, its default names) found among the
  // files to pack and left out.
  std::int64_t SkippedPacks = 0;
  // Export: files that could not be opened (permission denied) and were left out.
  std::int64_t Unreadable = 0;
  // Export: dependency folders (node_modules and the like) found in the packed project folders
  // and left out.
  std::int64_t SkippedDeps = 0;
  // Import: entries left out because their place here would have a name or a path longer than
  // the system allows, and entries whose data in the pack are damaged; by entry name.
  std::vector<std::string> TooLong;
  std::vector<std::string> Damaged;
  // Import: conversations whose copy here and the pack's each went on: the pack's copy was
  // added as a conversation of its own, the copy here left as it was.
  std::int64_t Forked = 0;
};

// All 26 keys, lists without elements as null.
Json toJson(const JobResult& r);

// What an import left out (TooLong, Damaged), a few names each, as a note for the user; empty
// when nothing was.
std::string leftOutNote(const JobResult& r);

// What became of conversations that went on on both computers (Forked), as a note; empty when
// none did.
std::string forkNote(const JobResult& r);

}  // namespace core
