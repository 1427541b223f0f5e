// The journal of one import: a JSON Lines file "journal.jsonl" in the import's backup folder,
// written as the import goes, so that an interrupted import can be re-run (it finishes what the
// first run left) and a finished one can be listed and undone.
//
// Every change is journaled before it is made: a line names it and is on disk (the journal is
// synced) before the file, folder or record it names changes. The first line is the header:
// {"op":"begin","version":2,"app","pack","packSize","packMtime","target","started"[,"kind"]}. Every
// further line is one object whose "op" says what was done:
//   "dir"      {"path"}                   a folder the import created (every one: the target
//                                         and its parents, the store's folders, the backup's)
//   "temp"     {"path"}                   a temporary file about to be created (removed again
//                                         unless the import was cut off)
//   "create"   {"path","size","crc","mode"[,"id"]}  a file about to be put where nothing was
//   "notLanded" {"path"}                  the change of the line before it with that path did
//                                         not happen (something else was there by then)
//   "replace"  {"path","backup","size","crc","mtime","mode"[,"id"]}  a local transcript about
//                                         to be replaced; the old copy is at backup, mtime
//                                         (nanoseconds) and mode were its own
//   "repair"   {"path","size","crc","mode"[,"id"]}  a file an interrupted run of the same import
//                                         left unfinished, about to be written again
//   "uses"     {"path"}                   a file the import relies on without writing it (the
//                                         same as the pack's, a local transcript at least as
//                                         large, the map file as it was)
//   "saved"    {"path","backup","mode","size","crc"}  a whole file about to be rewritten (map
//              [+ "added","dropped"]      file, session index); backup holds the old copy
//                                         ("" when there was none), mode its mode, size and crc
//                                         the new content; the index's line also has the lines
//                                         it gains and loses
//   "codexState" {"backup","changes"}     the Codex sidebar registration, before its commit
//                                         (registration::changes of sidebar_register.h)
//   "record"   {"path","size","crc"}      a Claude desktop record about to be created
//   "step"     {"name","ok"}              a listing step after the files: "index", "titles",
//                                         "sidebar", "records"
//   "placed"   {"ids"}                    conversations earlier runs of the same import put in
//                                         place, which this run lists
//   "done"     {"result"}                 the import finished; result is its Result record
//   "resumed"  {"by"}                     a later run of the same import (by: its backup
//                                         folder) finished this one's work
//   "undone"   {"at","removed","restored","kept"}  the import was undone (undo.h)
// "id" names the conversation of a transcript's line. Older journals (version 1) also have
// "written" {"path","size","crc"[,"added","dropped"]} after a "saved" line, and "records"
// {"paths"[,"files"]} for desktop records written. Sizes are bytes, crc the CRC-32 of the
// content, modes the permission bits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_lock.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"

namespace core {

inline constexpr std::string_view kJournalName = "journal.jsonl";

struct journalHeader {
  std::string app;
  std::string pack;
  std::string target;
  std::string started;         // RFC 3339, local time
  std::int64_t packSize = 0;   // the pack file's size and time (nanoseconds): a pack of the
  std::int64_t packMtime = 0;  // same name written anew is another pack
  // What wrote the journal: "" for an import (older journals have no kind), "move" for the move
  // of a project folder's history (move.h), whose pack is the old folder and target the new.
  std::string kind;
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

  // Creates the backup folder and the journal when they are not there yet; the folders made on
  // the way are its first "dir" lines. The system's error when either cannot be created.
  Status open();
  bool opened() const { return fd_ >= 0; }
  // The backup folder (its final name once open).
  const std::string& backupDir() const { return dir_; }
  const journalHeader& header() const { return header_; }

  // Appends one line {"op": op, ...fields} (fields: an object). Opens the journal first.
  Status record(std::string_view op, Json fields);
  // Flushes the journal to disk; nothing to do while it is not open.
  Status sync();

  // Whether a line that names a change was recorded (not "temp", "uses" nor the folders the
  // journal itself needed): something was changed.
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
// crash) are left out. A journal is read line by line, each line parsed and let go unless it
// is kept: what the whole import did is held only by readJournal, for the one import a caller
// works on; a summary holds the header and the few lines that tell the import's state.
struct journalView {
  std::string dir;  // the backup folder
  journalHeader header;
  std::vector<Json> records;           // every line after the header, in order (readJournal only)
  bool finished = false;               // a "done" line is there
  Json result;                         // the "result" of the "done" line; null without one
  bool stepFailed = false;             // a "step" line says a listing step failed
  std::vector<std::string> resumedBy;  // the "by" of every "resumed" line
  std::string undone;                  // the "at" of an "undone" line
};

// The journal in backupDir with every line; not_found when there is none, invalid when its
// first line is not a header, the system's error when it cannot be read.
Result<journalView> readJournal(const std::string& backupDir);

// The same without records: memory does not grow with the journal's length.
Result<journalView> readJournalSummary(const std::string& backupDir);

// Hands every readable line after the header of the journal read as view to visit, in order,
// one at a time. The system's error when the journal cannot be read.
Status forEachJournalLine(const journalView& view, const std::function<void(const Json&)>& visit);

// The summaries of the journals below the backup root of a store (storeRoot/ferrylog-backup),
// newest first.
std::vector<journalView> listJournals(PathStyle style, const std::string& storeRoot);

// Appends {"op":"resumed","by": by} to the journal of an interrupted import whose work a later
// one finished. The system's error.
Status markResumed(const journalView& view, const std::string& by);

// Appends {"op": op, ...fields} to a journal read back, synced. The system's error.
Status appendJournal(const journalView& view, std::string_view op, Json fields);

}  // namespace core
