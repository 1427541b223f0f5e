/*
 * Restores thread titles in Codex after an import: CodexReindex checks that Codex is stopped,
 * starts an app server, performs the initialize handshake and lists every thread page by page
 * through thread/list, unarchived first and then archived. For each unarchived thread whose name
 * differs from the one the session index holds, it calls thread/name/set. The report's ids let
 * unlistedThreads find imported threads that Codex never listed, and unregisteredNote turns them
 * into a short note.
 */
#include "core/codex/reindex.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/words.h"
#include "core/codex/running_codex.h"
#include "core/codex/session_index.h"

namespace core {

namespace {

constexpr int kPageSize = 100;

// Without "sourceKinds" Codex lists only interactive threads; exec runs and sub-agents would
// stay without a database row and a title.
const OrderedJson& allSourceKinds() {
  static const OrderedJson kinds = {"cli",
                                    "vscode",
                                    "exec",
                                    "appServer",
                                    "subAgent",
                                    "subAgentReview",
                                    "subAgentCompact",
                                    "subAgentThreadSpawn",
                                    "subAgentOther",
                                    "unknown"};
  return kinds;
}

Error pageError(std::string_view why) {
  return Error(fmt::format("thread/list: {}", why), ErrorKind::invalid);
}

// A text member that may be null or absent; nothing inside when it has another type.
std::optional<std::optional<std::string>> nullableText(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  // Absent and null both give an outer optional holding an empty one, so the caller can tell them
  // apart from a wrong type.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

// Every thread with the given archived value, page after page until the last.
Status listThreads(rpcClient& client, bool archived, std::vector<listedThread>& into) {
  std::optional<std::string> cursor;
  for (;;) {
    // An empty "modelProviders" lists every provider; without it Codex lists only threads
    // recorded under the provider configured here, and a pack may come from another.
    OrderedJson params = {{"limit", kPageSize},
                          {"archived", archived},
                          {"sourceKinds", allSourceKinds()},
                          {"modelProviders", OrderedJson::array()}};
    if (cursor) params["cursor"] = *cursor;
    Json result;
    if (Status s = client.call("thread/list", params, &result); !s) return s;
    auto page = decodeThreadPage(result);
    if (!page) return unexpected(page.error());
    for (codexThread& t : page->Data) into.push_back({std::move(t), archived});
    // A missing or empty cursor ends the listing, and so does an empty page, so a server handing
    // out cursors without threads cannot keep the loop going.
    if (!page->NextCursor || page->NextCursor->empty() || page->Data.empty()) return {};
    cursor = std::move(page->NextCursor);
  }
}

void report(const reportSink& out, const std::string& line) {
  if (out) out(line);
}

}  // namespace

Result<threadPage> decodeThreadPage(const Json& result) {
  if (!result.is_object()) return unexpected(pageError("the result is not an object"));
  threadPage page;
  if (const auto data = result.find("data"); data != result.end() && !data->is_null()) {
    if (!data->is_array()) return unexpected(pageError("\"data\" is not a list"));
    for (const Json& item : *data) {
      if (!item.is_object()) return unexpected(pageError("a thread is not an object"));
      const auto id = nullableText(item, "id");
      const auto name = nullableText(item, "name");
      if (!id || !name) return unexpected(pageError("a thread's id or name is not a text"));
      // A null or missing id becomes an empty id, while a null name stays an empty optional,
      // distinct from an empty name.
      page.Data.push_back({id->value_or(""), *name});
    }
  }
  const auto cursor = nullableText(result, "nextCursor");
  if (!cursor) return unexpected(pageError("\"nextCursor\" is not a text"));
  page.NextCursor = *cursor;
  return page;
}

Result<std::vector<listedThread>> listCodexThreads(rpcClient& client) {
  std::vector<listedThread> threads;
  for (const bool archived : {false, true}) {
    if (Status s = listThreads(client, archived, threads); !s) return unexpected(s.error());
  }
  return threads;
}

std::vector<std::string> unlistedThreads(const reindexReport& report,
                                         const std::unordered_set<std::string>& imported) {
  std::vector<std::string> unlisted;
  for (const std::string& id : imported) {
    // report.ids holds every listed thread, archived ones included; the result is sorted so the
    // note names the same ids each time.
    if (!report.ids.count(id)) unlisted.push_back(id);
  }
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

std::string unregisteredNote(const std::vector<std::string>& ids) {
  if (ids.empty()) return "";
  // The ids only show which threads are meant; a long list would bury the note.
  constexpr std::size_t kShown = 3;
  std::string shown;
  for (std::size_t i = 0; i < ids.size() && i < kShown; ++i)
    shown += std::string(i ? say("、") : "") + ids[i];
  // Example: with five ids the first three are shown joined by the separator and then marked as
  // more, while the count in the note stays 5.
  if (ids.size() > kShown) shown = sayf("{} 等", shown);
  return sayf("记录已导入，但有 {} 个对话没能登记到 Codex（{}）。", ids.size(), shown);
}

Result<reindexReport> CodexReindex(const Config& config, const Host& host, const reportSink& out,
                                   bool skipCheck, const appServerOptions& options) {
  if (!skipCheck) {
    if (Status s = codexStopped(config.CodexDir, host); !s) return unexpected(s.error());
  }
  // Checked before the server starts, so a cancel already made costs no process.
  if (isCanceled(options.cancel)) return unexpected(canceledError());
  auto client = startAppServer(config, host, options);
  if (!client) return unexpected(client.error());
  // The client ends the server when it goes out of scope, on every way out.
  const OrderedJson init = {{"clientInfo", {{"name", "tidewell"}, {"version", "1"}}}};
  if (Status s = (*client)->call("initialize", init); !s) return unexpected(s.error());
  // The handshake runs in order: the initialize call, then the initialized message, before any
  // thread/list.
  if (Status s = (*client)->send({{"method", "initialized"}}); !s) return unexpected(s.error());

  auto threads = listCodexThreads(**client);
  if (!threads) return unexpected(threads.error());

  const auto names = indexNames(config.CodexDir);
  reindexReport done;
  for (const listedThread& t : *threads) {
    done.ids.insert(t.thread.ID);
    const auto wanted = names.find(t.thread.ID);
    // Threads the session index has no name for, or only an empty one, keep whatever title Codex
    // holds.
    if (wanted == names.end() || wanted->second.empty()) continue;
    // Archived threads are counted in ids but never renamed; an equal name needs no call.
    if (t.thread.Name == wanted->second || t.archived) continue;
    const OrderedJson params = {{"threadId", t.thread.ID}, {"name", wanted->second}};
    if (Status s = (*client)->call("thread/name/set", params); !s) {
      // A canceled rename stops the whole run; any other failure is reported as a warning and the
      // next thread is still handled.
      if (s.error().is(ErrorKind::canceled)) return unexpected(s.error());
      report(out, fmt::format("  WARN rename {}: {}\n", t.thread.ID, s.error().message()));
      continue;
    }
    ++done.restored;
  }
  // listed counts every listed thread, archived ones included, while restored counts only the
  // renames that succeeded.
  done.listed = static_cast<int>(threads->size());
  (*client)->close();
  report(out,
         fmt::format("codex reindex: {} threads in Codex, {} titles restored\n", done.listed, done.restored));
  return done;
}

}  // namespace core
