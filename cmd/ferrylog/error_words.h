// What the page says when a job fails: the core's own sentences as they are, and in place of
// a system's error text (a failed system call, a file format's complaint, anything naming a
// temporary file) a plain sentence saying what happened and what to do about it.
#pragma once

#include <string>
#include <string_view>

#include "core/base/errors.h"

namespace ferrylog {

// What the user was doing when the error came.
enum class Task {
  chooseFile,  // asking the desktop for a file or folder
  exportPack,  // writing a pack
  openPack,    // reading a pack the user picked
  importPack,  // putting a pack's contents in place
  undoImport,  // taking an import or a move back
  moveFolder,  // moving a project folder with its history
};

// True when message is a sentence the core wrote for the user: Chinese text, or one of the
// English table's sentences with its values filled in; in both, no system text after a colon
// ("open /x: Permission denied") and no name of a temporary file.
bool writtenForUser(std::string_view message);

// The text the page shows for error, met while doing task.
std::string errorWords(const core::Error& error, Task task);

}  // namespace ferrylog
