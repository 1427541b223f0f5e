// The title restore after an import: the Codex app-server lists every thread of the store,
// archived ones, every source kind and every model provider included (which also gives
// newly placed rollouts their rows in the state database), and each thread whose newest
// title in the session index differs from the name Codex reports gets that title set.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/codex/rpc_client.h"
#include "core/stores/config.h"

namespace core {

// One thread as "thread/list" reports it.
struct codexThread {
  std::string ID;                   // "id"
  std::optional<std::string> Name;  // "name"; null and absent are no name, unlike ""
};

// One answer of "thread/list".
struct threadPage {
  std::vector<codexThread> Data;          // "data"
  std::optional<std::string> NextCursor;  // "nextCursor"; null or absent on the last page
};

// The page in a "thread/list" result. Fails when the result is not an object, "data" is
// present and not a list of objects, or an id, a name or the cursor has another JSON type.
Result<threadPage> decodeThreadPage(const Json& result);

// A listed thread and whether it came from the archived listing.
struct listedThread {
  codexThread thread;
  bool archived = false;
};

// Every thread the server lists, of every source kind and model provider: the not archived
// ones, then the archived ones, 100 a page until a page without a cursor or without
// threads. Fails with the first failed call or page that does not decode.
Result<std::vector<listedThread>> listCodexThreads(rpcClient& client);

// What a restore did.
struct reindexReport {
  int listed = 0;                       // threads Codex lists, archived ones included
  int restored = 0;                     // titles set
  std::unordered_set<std::string> ids;  // every listed thread: the others got no database row
};

// The threads of imported (the ids of the rollouts an import added or updated) that the
// restore did not see listed, in ascending order: Codex gave them no database row and no
// title, so its lists and the sidebar leave them out.
std::vector<std::string> unlistedThreads(const reindexReport& report,
                                         const std::unordered_set<std::string>& imported);

// The import's note for threads that Codex did not list or that could not be registered in
// its sidebar (ids in the order given): "记录已导入，但有 N 个对话没能登记到 Codex（" and the
// first three ids joined by "、", then " 等" when there are more, and "）。". Empty when ids
// is empty.
std::string unregisteredNote(const std::vector<std::string>& ids);

// Receives the report lines; may be empty (the import discards them).
using reportSink = std::function<void(std::string_view)>;

// Restores the titles of config.CodexDir from its session index. Unless skipCheck, first
// refuses as codexStopped does, while Codex runs or when that cannot be checked. Then starts
// the app-server (its error as it is), initializes it, lists the threads (not archived, then
// archived; 100 a page to the last) and sets each differing title. A rename that fails goes
// to out as "  WARN rename <id>: <error>" and the restore goes on; archived threads are not
// renamed (Codex refuses them). Ends with "codex reindex: N threads in Codex, M titles
// restored" to out. Any other failure ends the restore with that error; renames made stay.
// The server is ended on every way out.
//
// options.cancel (may be null) is looked at before the server starts, before every call and
// while a call waits: once it is set, the restore ends with
// canceledError() within a second, the server stopped (killed when it does not end in
// kCanceledGrace).
Result<reindexReport> CodexReindex(const Config& config, const Host& host, const reportSink& out,
                                   bool skipCheck, const appServerOptions& options = {});

}  // namespace core
