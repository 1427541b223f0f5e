// The journal of one import: a JSON Lines file "journal.jsonl" in the import's backup folder,
// written as the import goes, so that an interrupted import can be re-run (it repairs what the
// first run left short) and a finished one can be listed and undone.
//
// The first line is the header: {"op":"begin","version":1,"app","pack","target","started"}.
// Every further line is one object whose "op" says what was done:
//   "dir"      {"path"}                   a folder the import created
//   "temp"     {"path"}                   a temporary file about to be created (removed again
//                                         unless the import was cut off)
//   "create"   {"path","size","crc"}      a file the import wrote where nothing was
//   "replace"  {"path","backup","size","crc","mtime"}  a local transcript replaced; the old copy is
//                                         at backup, mtime (nanoseconds) was its time
//   "repair"   {"path","size","crc"}      a file an interrupted import had left short, rewritten
//   "saved"    {"path","backup"}          a file of the apps or of the target rewritten whole
//                                         (map file, session index); backup holds the old copy,
//                                         empty when there was none; the map file's line also
//                                         has "size" and "crc" of the file as then written
//   "codexState" {"backup"}               the Codex state copied to backup before registration
//   "records"  {"paths"}                  Claude desktop records written
//   "done"     {"result"}                 the import finished; result is its Result record
//   "resumed"  {"by"}                     a later import into the same target finished the work
//                                         of this interrupted one; by is its backup folder
//   "written"  {"path","size","crc"}      a file of a "saved" line as the import left it; for
//              + {"added","dropped"}      the session index also the lines it gained and lost
//   "undone"   {"at","removed","restored","kept"}  the import was undone (undo.h)
// A "codexState" line also has "changes" (registration::changes of sidebar_register.h) and a
// "records" line "files" [{"path","size","crc"}] when the journal is new enough; an undo of an
// older journal leaves what they would tell and says so.
// A "create", "replace" or "repair" line is on disk before the rename that puts its file in
// place (the journal is synced before each batch of renames), so a file a crash left empty is
// always known to be one of ours. Sizes are bytes, crc the CRC-32 of the content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"

namespace core {

inline constexpr std::string_view kJournalName = "journal.jsonl";
inline constexpr std::string_view kBackupFolder = "ferrylog-backup";

struct journalHeader {
  std::string app;
  std::string pack;
  std::string target;
  std::string started;  // RFC 3339, local time
};

// One import's journal, opened on its first line: an import that changes nothing leaves no
// backup folder behind.
class importJournal {
 public:
  // backupDir: the folder named after the import's start; when it exists already (two imports
  // in one second), "-2", "-3", ... is appended to the name.
  importJournal(std::string backupDir, journalHeader header);
  ~importJournal();
  importJournal(const importJournal&) = delete;
  importJournal& operator=(const importJournal&) = delete;

  // Creates the backup folder and the journal when they are not there yet. The system's error
  // when either cannot be created.
  Status open();
  bool opened() const { return fd_ >= 0; }
  // The backup folder (its final name once open).
  const std::string& backupDir() const { return dir_; }

  // Appends one line {"op": op, ...fields} (fields: an object). Opens the journal first.
  Status record(std::string_view op, Json fields);
  // Flushes the journal to disk; nothing to do while it is not open.
  Status sync();

  // Whether a line other than "temp" was recorded: something was changed.
  bool changed() const { return changed_; }
  // Removes the journal and the backup folder, when the folder holds nothing else. The
  // system's error.
  Status discard();

 private:
  std::string dir_;
  journalHeader header_;
  int fd_ = -1;
  bool changed_ = false;
};

// The backup folder of an import that begins handling entries at nowNanos: storeRoot/
// ferrylog-backup/YYYYMMDD-HHMMSS in the host's local time.
std::string backupDirFor(const Host& host, const std::string& storeRoot, std::int64_t nowNanos);

// A journal as read back. Lines that cannot be read (the last one of a journal cut off by a
// crash) are left out.
struct journalView {
  std::string dir;  // the backup folder
  journalHeader header;
  std::vector<Json> records;  // every line after the header, in order
  bool finished = false;      // a "done" line is there
  std::string resumedBy;      // of a "resumed" line
  std::string undone;         // the "at" of an "undone" line
};

// The journal in backupDir; not_found when there is none, invalid when its first line is not a
// header.
Result<journalView> readJournal(const std::string& backupDir);

// The journals below the backup root of a store (storeRoot/ferrylog-backup), newest first.
std::vector<journalView> listJournals(PathStyle style, const std::string& storeRoot);

// Appends {"op":"resumed","by": by} to the journal of an interrupted import whose work a later
// one finished. The system's error.
Status markResumed(const journalView& view, const std::string& by);

// Appends {"op": op, ...fields} to a journal read back, synced. The system's error.
Status appendJournal(const journalView& view, std::string_view op, Json fields);

// The imports into target (compared as cleaned paths) that stopped before their end and were not
// finished by a later one nor undone.
std::vector<journalView> unfinishedImports(PathStyle style, const std::string& storeRoot,
                                           const std::string& target);

}  // namespace core
