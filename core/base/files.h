// File helpers shared by every unit that reads or changes files another program reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/name_limits.h"

namespace core {

// The suffix of the temporary file of an atomic write or an extraction.
inline constexpr std::string_view kTempSuffix = ".tidewell-tmp";

// True when the path can be examined and is a folder (links followed).
bool dirExists(const std::string& path);
// True when anything exists at the path (links not followed).
bool fileExists(const std::string& path);

// Creates the folder and its missing ancestors with mode 0755; those it made are appended to
// created (outermost first) when given. The system's error of the first that fails.
Status makeDirs(const std::string& path, std::vector<std::string>* created = nullptr);

// The name of a temporary file for the file named name: name + "." + eight random hex digits
// + ".tidewell-tmp", name shortened (at a character boundary) when the whole would be longer
// than a file name may be.
std::string tempNameFor(std::string_view name);
// Whether candidate is a name tempNameFor gives: for any file when of is empty, else for the
// file named of.
bool isTempName(std::string_view candidate, std::string_view of = {});
// Removes the temporary files a writer of path left beside it when it was cut off (regular
// files only, never through a link). Only for a path no writer can be writing now.
void removeTempsOf(const std::string& path);

// A new file beside path, named by tempNameFor, created exclusively (never an existing file,
// nor the target of a link) with mode 0600, so that two writers of the same path each get
// their own. Returns its open descriptor, which the caller closes, and its name; or the
// system's error.
struct tempFile {
  int fd = -1;
  std::string path;
};
Result<tempFile> createTempBeside(const std::string& path);

// The bytes in a synced temporary file of its own beside path (the parent folders created
// first), with the mode of the file at path when there is one; its name. Nothing is left
// behind on failure.
Result<std::string> writeTempBeside(const std::string& path, std::string_view bytes);

// Writes bytes to a temporary file of its own beside path (mode 0600, or the mode of the file
// it replaces), synced, then renames it over path. The parent folders are created first. On
// failure the temporary file is removed and path is as it was.
Status writeAtomic(const std::string& path, std::string_view bytes);

// The same, but the file is linked in as path only when nothing exists there: it appears whole
// or not at all and never replaces another. An error of kind exists when something is at path
// (nothing is written then).
Status writeNew(const std::string& path, std::string_view bytes);

// Copies src to dst (created or truncated, mode 0666), creating dst's parent folders.
// Modification times are not carried over. Only a regular file (or a link to one) is copied:
// src is opened without blocking, and a pipe, a device or a folder is an error (kind invalid)
// before dst is created.
Status copyFile(const std::string& src, const std::string& dst);

Result<std::string> readFile(const std::string& path);
// The whole file when it holds at most limit bytes; else the error of readAll(in, limit).
Result<std::string> readFile(const std::string& path, std::size_t limit);

// The path with links resolved as far as it exists, the rest appended as it is.
std::string physicalPath(const std::string& path);

// Removes a file or a whole folder tree; a missing path is no error.
Status removeAll(const std::string& path);

// Writes all of data to the descriptor, retrying short writes.
Status writeAll(int fd, std::string_view data, const std::string& pathForErrors);

}  // namespace core
