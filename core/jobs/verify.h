// Checking a store against a pack: is everything the pack carries on this computer, where an
// import of it into a target puts it, and does the app list it? Nothing is written: the plan
// is made as an import's dry run makes it (the target's map file read, no folder created), the
// Codex database is read through a private copy.
//
// Per conversation: its transcripts (and the other files of its session folders) at their
// planned places, or a Codex rollout where the import leaves one it finds here already (the
// other sessions folder, compressed or not); each complete when every line of the pack's copy,
// rewritten as the import rewrites it, is in the local file in the same order (the local file
// may hold more: the conversation went on here); and listed: a Claude desktop record for a
// conversation whose record the pack carries (when the desktop application is on this
// computer), a Codex row in the state database and, when the pack's session index names the
// thread, a line in the local index. Per file of a workspace, an output or a conversation
// folder: in place with the pack's size and CRC-32, or a copy of it beside a different file
// (" (导入)"), as the import leaves it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/progress.h"
#include "core/stores/config.h"

namespace core {

struct verifyRequest {
  std::string app;     // "claude" or "codex"
  Paths paths;         // the two store roots
  std::string pack;    // the pack
  std::string target;  // the folder the pack was (or would be) imported into
  Progress progress;   // may be empty
  const CancelToken* cancel = nullptr;
};

// What was found of one entry of the pack.
enum class verifyStatus {
  present,     // there, whole
  kept,        // a copy of it lies beside a different file of its name
  missing,     // nothing there
  incomplete,  // a transcript there, without some of the pack's lines
  differs,     // a different file there, and no copy of the pack's beside it
  unreadable,  // the pack's entry or the local file could not be read
  removed,     // a conversation deleted here: an import leaves it out
  superseded,  // another entry of the pack goes to the same place and wins there
};

// "present", "kept", "missing", "incomplete", "differs", "unreadable", "removed", "superseded".
std::string_view statusName(verifyStatus s);
// Whether a status is a difference: missing, incomplete, differs or unreadable.
bool isDifference(verifyStatus s);

struct verifyEntry {
  std::string name;   // the pack's entry name
  std::string local;  // where it was looked for (the file found, for a kept copy or a rollout
                      // elsewhere); empty when an import does not put it anywhere
  verifyStatus status = verifyStatus::missing;
  // Transcripts: lines of the pack's copy, how many of them are not in the local file (the
  // count stops at kMissingLineLimit: missingCounted is then false), and the first of them.
  std::int64_t lines = 0;
  std::int64_t missingLines = 0;
  std::int64_t firstMissing = 0;
  bool missingCounted = true;
  std::string error;  // why it is unreadable
};

struct verifyConversation {
  std::string id;
  // missing: none of its entries is here; present: all are; removed: deleted here;
  // unreadable when one is; else incomplete.
  verifyStatus status = verifyStatus::missing;
  // Whether the app lists it: nothing when that cannot be checked here (no desktop
  // application, no record in the pack, deleted here).
  std::optional<bool> listed;
  // Codex: whether the local session index names it; nothing when the pack's index does not.
  std::optional<bool> indexed;
  // The id of the fork an import made of it (its copy here and the pack's each went on, and
  // the pack's was added as a conversation of its own): its entries are checked at the fork's
  // places, its listing under this id; else empty.
  std::string fork;
  std::vector<verifyEntry> entries;  // its transcripts and session-folder files, in pack order
};

struct verifyReport {
  std::string app;
  std::string pack;
  std::string target;
  std::vector<verifyConversation> conversations;  // in the order the pack first names them
  std::vector<verifyEntry> files;                 // workspace, output and conversation-folder files, empty
                                                  // workspace folders, store files of no conversation,
                                                  // entries an import refuses for their names (missing)
  std::vector<std::string> notes;                 // what could not be checked, and why

  // True when nothing differs: no entry missing, incomplete, different or unreadable, and
  // every conversation listed and indexed where that was checked.
  bool complete() const;
};

// Checks the store of request.app and request.target against the pack. Fails with
// "没有选择存放项目文件的文件夹" (no target), "无法打开压缩包：<cause>", the wrong-app error
// (kind wrong_app) for a pack without entries of the app, the store scan's error, or the
// canceled error; a transcript or file that cannot be read is an entry's status, not a failure.
Result<verifyReport> Verify(const verifyRequest& request, const Host& host);

// The target an import of pack went to: the newest import of the same pack file recorded in
// the app's backup folders; nullopt when none is recorded.
std::optional<std::string> importedTarget(const Host& host, std::string_view app, const Paths& paths,
                                          const std::string& pack);

// The report as one JSON object, members in this order:
//   "app", "pack", "target": as given;
//   "complete": complete();
//   "counts": {"conversations", "present", "incomplete", "missing", "removed", "forked", "unlisted",
//             "unindexed", "files", "filesPresent", "filesKept", "filesMissing",
//             "filesDiffer", "unreadable"}: conversations by status (unlisted and unindexed:
//             checked and not found), entries of "files" by status, and unreadable entries of
//             both;
//   "conversations": [{"id", "status", "listed" (true, false or null), "indexed" (the same),
//             "fork" (the fork's id or empty), "entries": [entry]}];
//   "files": [entry];
//   "notes": [text].
// An entry: {"name", "local", "status", "lines", "missingLines", "firstMissing",
// "missingCounted", "error"}, each member always present (zero, true or empty when it does
// not apply).
OrderedJson verifyJson(const verifyReport& report);
// Its "counts" member.
OrderedJson verifyCounts(const verifyReport& report);
// The text writeJson gives of verifyJson(report), handed to write in pieces: one conversation
// or file at a time, never the whole report as one value.
void writeVerifyJson(const verifyReport& report, const std::function<void(std::string_view)>& write);

}  // namespace core
