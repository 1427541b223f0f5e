// The one place where an import puts files in place: journaled intents, applied in batches,
// each with its precondition checked again at the moment of the change.
//
// A finished temporary file is not renamed onto its place at once: its journal line is
// written first, and the renames of a batch happen only after the journal was synced, so
// whatever a crash leaves in place has its line on disk and a re-run knows it as this
// import's own work. One sync per batch instead of one per file keeps that cheap.
//
// What was decided may no longer hold when the batch is applied, up to a batch later: a new
// file lands with a rename that never replaces (something that appeared meanwhile stays, and
// the entry is decided again, so the pack's copy goes beside it); a replacing rename happens
// only while the file there is still the one decided on (same device, inode, size and time).
// A change that does not happen gets a "notLanded" line, so an undo never takes back a file
// the import did not write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/anchored_dir.h"
#include "core/base/disk.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/jobs/fate.h"
#include "core/jobs/import_journal.h"

namespace core {

// A temporary file written next to its destination.
struct extracted {
  std::string temp;  // its name in the destination's folder
  std::int64_t size = 0;
  std::uint32_t crc = 0;
  mode_t mode = 0;
};

// Which file is at a name: what a replacing rename requires to find there still.
struct fileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds
  mode_t mode = 0;
  bool operator==(const fileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime == o.mtime;
  }
};

// The regular file at name in dir, links not followed; nothing when none is there.
std::optional<fileIdentity> identityAt(const DirFd& dir, const std::string& name);
// The same in the folder open as dir (AT_FDCWD: name is a path).
std::optional<fileIdentity> identityAt(int dir, const std::string& name);

// The rename that replaces a file only while it is the one decided on: from over to, both in
// dir, when the file at to is still expected, checked right before the rename. 0, or -1 with
// errno (ESTALE when another file, or none, is there now).
int replaceIfStill(int dir, const std::string& from, const std::string& to,
                   const std::optional<fileIdentity>& expected);

// One change to apply.
struct intent {
  anchoredPlace dest;
  extracted file;
  entryFate fate;                        // add, keepBeside, replace or repair
  std::optional<fileIdentity> replaces;  // replace, repair: the file decided on
  std::optional<std::int64_t> mtime;     // the time to give the file, nanoseconds
  std::size_t entry = 0;                 // the caller's number for the pack entry
};

class executor {
 public:
  // Asked when an intent's precondition failed: the entry's fate now (add or keepBeside with
  // a new place, or skip). Its error stops the batch.
  using redecideFn = std::function<Result<std::pair<entryFate, std::optional<anchoredPlace>>>(const intent&)>;
  // Told, for every staged intent, the fate that finally happened.
  using doneFn = std::function<void(const intent&, const entryFate& final)>;

  executor(importJournal& journal, syncList& written, redecideFn redecide, doneFn done);
  // What is still staged when the executor goes is discarded (its temporary files removed).
  ~executor();
  executor(const executor&) = delete;
  executor& operator=(const executor&) = delete;

  // Writes the journal line {"op": op, "path", "size", "crc", "mode", ...fields} (op from the
  // fate: "create", "replace" or "repair") and holds the change until the batch is applied; a
  // full batch is applied on the way. On failure the temporary file is removed.
  Status stage(intent change, Json fields = Json::object());

  // The staged file that will land at path, if any.
  const extracted* pending(const std::string& path) const;

  // Syncs the journal, then applies every staged change as above and sets its time (a failure
  // to set the time is ignored). The first error of the journal, a rename or redecide; the
  // temporary files of what was not applied are removed then.
  Status flush();

  // Removes the temporary files of everything staged.
  void discard();

 private:
  Status apply(intent& change);
  Status notLanded(const intent& change);

  importJournal& journal_;
  syncList& written_;
  redecideFn redecide_;
  doneFn done_;
  std::vector<intent> batch_;
  std::unordered_map<std::string, std::size_t> byPath_;
  std::int64_t bytes_ = 0;
};

// Gives the file name in dir (AT_FDCWD: name is a path) the time nanos, links not followed; a
// failure is ignored (the file's content is in place either way).
void setTimeAt(int dir, const std::string& name, std::int64_t nanos);

// Removes a temporary file left next to a destination; failures are ignored.
void removeTemp(const DirFd& dir, const std::string& temp);

// The journal's word for a change: "create" (add, keepBeside), "replace" or "repair".
std::string_view journalOp(fateKind kind);

}  // namespace core
