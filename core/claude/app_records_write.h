// Writing the Claude desktop application's records of imported conversations.
//
// A transcript copied into the Claude store is not listed in the desktop application's Code
// mode until the application keeps a "local_*.json" record for it. A pack carries the old
// computer's records; on import they go, with every path inside them moved to the new place,
// into the record folder of the account signed in to the desktop application here. A record
// that is there already is never replaced, and a conversation deleted here is never revived.
//
// This unit takes plain data: the import's planner fills claudeMetaImport and hands over each
// conversation's rewrite as a function.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"

namespace core {

// The rewritten text of one line of text (the record as compact JSON).
using rewriteFn = std::function<std::string(std::string_view line)>;

// One record of the pack to write.
struct claudeMetaImport {
  std::string rel;  // the record's folder below "claude/app-sessions/" in the pack ("." directly there)
  Json obj;         // the record as read from the pack, every member kept
  std::string sid;  // its "cliSessionId"
  std::string cwd;  // the conversation's working folder on this computer
  rewriteFn rw;     // the conversation's rewrite; empty when nothing is rewritten
};

// The whole message of the error when no account folder can take the records.
inline std::string_view noClaudeAccountFolder() {
  return say(
      "Claude 桌面版里当前登录的账号还没有对话列表：请先打开 Claude，登录后进入 Code 页面一次，"
      "然后再导入同一个压缩包（已导入的不会重复）");
}

// The record folder (root/account/inner) of the account signed in to the desktop application
// here: among the folders two levels below the metadata roots, those of the account that
// config.json beside a root names (letter case ignored) before any other, then the newest
// (the folder's own time, raised by its newest "local_*.json"), then the one whose inner
// folder is named as in rel ("account/inner" of the pack). Empty when there is no folder, or
// when an account is named and none of the folders is its own: records never go to another
// account.
std::string claudeActiveDir(const Host& host, std::string_view rel);

// The text to write for one record: the record with rw run over it (kept as it was when the
// result is not a JSON object), "cwd" set to cwd, "originCwd" and
// "gitAnchorsFolderRealpath" set to cwd where present, "folderPlace"'s "cwd" and "realPath"
// likewise, the keys of the old computer's live state dropped; compact, members sorted.
// Fails only when the record is not a JSON object.
Result<std::string> claudeMetaFor(const claudeMetaImport& import);

// Whether a record's "sessionId" can name its file: a plain file name that begins with
// "local_", with no separator of either style, no NUL, not "..", short enough for a file name.
bool claudeRecordName(std::string_view sessionId);

struct claudeMetaWritten {
  std::int64_t written = 0;    // record files created
  std::int64_t skipped = 0;    // records whose "sessionId" cannot name a file
  std::optional<Error> error;  // what stopped the writing; files written before it stay
};

// Writes the records of imports into claudeActiveDir(rel of the first), each as
// "<sessionId>.json" created with mode 0600 and never over anything that exists. Skipped:
// records whose session is already listed there (by "cliSessionId") or appears earlier in
// imports, conversations deleted here (state.deleted holds the session id, or the
// "sessionId" without "local_"), and records whose "sessionId" fails claudeRecordName.
// Nothing to write, or no desktop application here (no metadata root's parent folder
// exists): no error. No account folder: noClaudeAccountFolder(), nothing written. A failure to
// rewrite, create the folder or write stops the loop with that error.
//
// beforeWrite (when given) is told the full path and the exact bytes of each record before
// anything is done for it, so that the caller can record what it is about to create; its
// failure stops the loop with that error and nothing more is written. A record the desktop
// application creates under the same name in between is kept and not counted, although
// beforeWrite was told of it: the bytes tell whose file is there.
claudeMetaWritten writeClaudeMeta(
    const Host& host, const std::vector<claudeMetaImport>& imports, const claudeAppState& state,
    const std::function<Status(const std::string& path, std::string_view bytes)>& beforeWrite);

}  // namespace core
