// Claude Code files each transcript in a project folder named after the working directory
// the conversation ran in. The name cannot be turned back into the path, so the working
// directory of a folder is chosen from what its transcripts and the desktop app's records say.
// Two working directories may share one folder (names that differ only in characters other
// than ASCII letters and digits, such as Chinese folder names of the same length): a
// transcript whose own working directory also gives the folder's name keeps it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/io.h"
#include "core/claude/app_records.h"
#include "core/stores/sync.h"

namespace core {

// Project folder name -> candidate working directories, in the order they were gathered.
using cwdCandidates = std::map<std::string, std::vector<std::string>>;
// Project folder name -> the working directory chosen for it.
using projectCwds = std::map<std::string, std::string>;

// The project folder name Claude Code gives a working directory: every UTF-16 code unit
// other than an ASCII letter or digit becomes "-" (invalid UTF-8 counts as U+FFFD). A name
// longer than 200 is cut to 200 and gets "-" and the base-36 hash of the path, as Claude
// Code itself does; without it long working folders would be filed where it never looks.
std::string claudeProjectName(std::string_view path);

// The value of the first "cwd":"..." in a transcript, decoded as a JSON string; empty when
// there is none, when it does not decode, or when none turns up in the first 32 MiB.
std::string firstCwd(Reader& in);

// The working directories of a Claude store's transcripts.
struct claudeCwds {
  projectCwds projects;  // project folder name -> the working directory chosen for it
  // Session id -> the working directory of its transcript, for each transcript whose own first
  // "cwd" gives its folder's name but is not the one chosen for the folder. A session found in
  // two project folders takes the answer of the later folder.
  std::map<std::string, std::string> sessions;

  // The working directory of a transcript: its session's own, else its project folder's;
  // empty when neither is known.
  std::string of(const std::string& project, const std::string& session) const;
};

// The working directory of every project folder holding a transcript, from the desktop
// app's record of each transcript and the transcript's own first "cwd", and the transcripts
// that ran in another working directory of the same folder name.
claudeCwds claudeProjectCwds(const FileMap& files, const claudeAppState& state);

// Per folder, the first candidate whose name (without a leading "\\?\") is the folder's own
// name, else the first candidate; folders without candidates get no entry.
projectCwds pickCwds(const cwdCandidates& candidates);

}  // namespace core
