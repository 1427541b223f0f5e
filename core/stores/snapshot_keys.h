// The names of the files a Claude conversation tracks, in the file-history snapshots of its
// transcript: the members of each "trackedFileBackups" object are named by the file's path
// relative to the working folder, and Claude Code on Windows writes them with "\" separators
// ("src\\a.py" in the JSON text), as it writes the "trackingPath" of each change that a
// "file-history-delta" line records. On a POSIX computer such a name is one file name with
// backslashes in it, so the snapshots would track files that do not exist.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/io.h"

namespace core {

// A writer that passes everything on to out as it came, except that in the member names of
// every "trackedFileBackups" object and in every "trackingPath" string each escaped backslash
// becomes "/". It looks at each byte once and holds back at most one byte (a backslash of a
// name, cut by a write's end); a line feed ends an object or string that is still open (a cut
// line). finish() writes what is held back.
class snapshotKeysWriter final : public Writer {
 public:
  explicit snapshotKeysWriter(Writer& out) : out_(out) {}
  Status write(std::string_view data) override;
  Status finish();

 private:
  // Processes data in an object or string: appends to buf_ and returns how many bytes were
  // taken, all of data or up to just after its end.
  std::size_t inObject(std::string_view data);

  Writer& out_;
  std::string buf_;
  std::string recent_;  // the last bytes written outside a name, shorter than a mark
  bool open_ = false;   // inside a "trackedFileBackups" object or a "trackingPath" string
  bool value_ = false;  // the latter
  int depth_ = 0;
  bool inString_ = false, escaped_ = false, key_ = false, expectKey_ = false;
  bool held_ = false;  // a backslash of a name, not written yet
};

// The same for one text (a line): the text with those names converted.
std::string slashSnapshotKeys(std::string_view text);

}  // namespace core
