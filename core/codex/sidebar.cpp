/*
 * Builds the sidebar view from the global state JSON and a private copy of the state database.
 * readDatabase loads thread rows, trying the current column set and then the older one, plus
 * child-to-parent spawn edges. codexSidebar fills in missing parents of sub-agent threads from
 * their rollouts, places each top-level thread with statePlacer when the global state was read or
 * with folderPlace otherwise, then hangs every other thread under its nearest placed ancestor.
 * normPath, gsMap, gsList, str and gsProjects are public and also serve the registration code,
 * which edits the same state.
 */
#include "core/codex/sidebar.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <utility>

#include "core/base/broad.h"
#include "core/base/files.h"
#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/codex/rollout.h"
#include "core/codex/state_db.h"

namespace core {

namespace {

// Both texts are kept byte for byte as the desktop program's own reader has them.
constexpr std::string_view kThreadsQuery =
    "select id, coalesce(cwd, ''), coalesce(archived, 0), coalesce(preview, '') <> '', "
    "coalesce(thread_source, ''),\n\t\tcoalesce(nullif(name, ''), nullif(title, ''), preview, ''), "
    "coalesce(updated_at_ms, updated_at * 1000, 0), coalesce(rollout_path, ''), coalesce(originator, '') "
    "from threads";
// Older databases lack name, title, updated_at_ms or originator.
constexpr std::string_view kOldThreadsQuery =
    "select id, coalesce(cwd, ''), coalesce(archived, 0), coalesce(preview, '') <> '', "
    "coalesce(thread_source, ''),\n\t\t\tcoalesce(preview, ''), 0, coalesce(rollout_path, ''), '' from "
    "threads";
// Each row names a child thread and the thread that spawned it.
constexpr std::string_view kEdgesQuery = "select child_thread_id, parent_thread_id from thread_spawn_edges";

// A sub-thread is followed at most this many generations up to its top-level thread.
constexpr int kMaxGenerations = 20;

using ThreadMap = std::unordered_map<std::string, thread>;
using ParentMap = std::unordered_map<std::string, std::string>;

// Gives null both for a non-object and for a missing key, so callers need one check.
const Json* member(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Column conversions; nothing when the stored value cannot stand for the wanted type.
std::optional<std::string> columnText(sqlite3_stmt* stmt, int col) {
  // A NULL column is kept apart from empty text; the length comes from sqlite3_column_bytes, so a
  // null pointer for an empty value still gives an empty string.
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

std::optional<bool> columnBool(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 v = sqlite3_column_int64(stmt, col);
      // Integers other than 0 and 1, such as 2, give nothing rather than true.
      if (v == 0 || v == 1) return v == 1;
      return std::nullopt;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // Text and blob values must match one of these spellings exactly, so "yes" gives nothing.
      const std::string v = *columnText(stmt, col);
      for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (v == t) return true;
      }
      for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (v == f) return false;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> columnInt(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, col);
      // Only finite, whole values inside the signed 64-bit range convert, e.g. 3.0 gives 3 and 3.5
      // gives nothing.
      if (!std::isfinite(v) || v != std::trunc(v) || v < -9.2233720368547758e18 ||
          v >= 9.2233720368547758e18) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(v);
    }
    case SQLITE_TEXT: {
      std::string v = *columnText(stmt, col);
      std::string_view digits = v;
      // from_chars does not accept a leading plus, so it is stripped first: "+12" gives 12, while
      // "12a", "" and "+" give nothing.
      if (text::hasPrefix(digits, "+")) digits.remove_prefix(1);
      std::int64_t out = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

// Runs a query to its end, handing every row to onRow. Fails with SQLite's message when the
// query cannot be prepared or fails on the way, and stops when cancel is set.
Status eachRow(sqlite3* db, std::string_view sql, const std::function<void(sqlite3_stmt*)>& onRow,
               const CancelToken* cancel) {
  auto stmt = prepareSqlite(db, sql);
  if (!stmt) return unexpected(stmt.error());
  for (;;) {
    // Cancellation is checked before each step, so a long query stops between rows.
    if (isCanceled(cancel)) return unexpected(canceledError());
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return {};
    // Any step result other than a row or the end, such as a busy or corrupt database, ends the
    // query with SQLite's message.
    if (rc != SQLITE_ROW) return unexpected(Error(std::string("sqlite: ") + sqlite3_errmsg(db)));
    onRow(stmt->get());
  }
}

Result<ThreadMap> readThreads(sqlite3* db, const CancelToken* cancel) {
  ThreadMap threads;
  const auto onRow = [&threads](sqlite3_stmt* row) {
    auto id = columnText(row, 0);
    auto archived = columnBool(row, 2);
    auto preview = columnBool(row, 3);
    auto recent = columnInt(row, 6);
    // A row lacking an id or holding an unconvertible flag or time is dropped; the text columns
    // fall back to empty.
    if (!id || !archived || !preview || !recent) return;
    thread t;
    t.cwd = columnText(row, 1).value_or("");
    t.archived = *archived;
    t.preview = *preview;
    t.kind = columnText(row, 4).value_or("");
    t.title = columnText(row, 5).value_or("");
    t.recent = *recent;
    t.rollout = columnText(row, 7).value_or("");
    t.origin = columnText(row, 8).value_or("");
    // A repeated id keeps its last row.
    threads[*id] = std::move(t);
  };
  Status read;
  for (const std::string_view query : {kThreadsQuery, kOldThreadsQuery}) {
    // Rows from a query that failed partway are discarded before the next attempt.
    threads.clear();
    read = eachRow(db, query, onRow, cancel);
    if (read) return threads;
    // Cancellation is not retried with the older query.
    if (read.error().is(ErrorKind::canceled)) break;
  }
  // When both queries fail, the older query's error is returned.
  return unexpected(read.error());
}

// Child -> parent; no table, or one that cannot be read, gives no edges.
Result<ParentMap> readSpawnEdges(sqlite3* db, const CancelToken* cancel) {
  ParentMap parents;
  const Status read = eachRow(
      db, kEdgesQuery,
      [&parents](sqlite3_stmt* row) {
        auto child = columnText(row, 0);
        auto parent = columnText(row, 1);
        // A child listed twice keeps its last parent.
        if (child && parent) parents[*child] = std::move(*parent);
      },
      cancel);
  // Only cancellation is an error here; any other failure leaves the map empty so threads still
  // show without sub-thread links.
  if (!read && read.error().is(ErrorKind::canceled)) return unexpected(read.error());
  if (!read) parents.clear();
  return parents;
}

struct database {
  ThreadMap threads;
  ParentMap parents;
};

// Threads and spawn edges, read from a copy that is gone when this returns, whichever way.
Result<database> readDatabase(const std::string& codexDir, const Host& host, const CancelToken* cancel) {
  auto copy = openCodexDBCopy(codexDir, host);
  if (!copy) return unexpected(copy.error());
  auto threads = readThreads(copy->get(), cancel);
  if (!threads) return unexpected(threads.error());
  auto parents = readSpawnEdges(copy->get(), cancel);
  if (!parents) return unexpected(parents.error());
  return database{std::move(*threads), std::move(*parents)};
}

bool subThreadKind(const std::string& kind) {
  // Threads of these kinds are never top-level, even without a known parent.
  return kind == "subagent" || kind == "guardian_review";
}

const std::string& parentOf(const ParentMap& parents, const std::string& id) {
  // A static empty string lets a missing parent be returned by reference, and the reference stays
  // valid for the caller.
  static const std::string none;
  const auto it = parents.find(id);
  return it == parents.end() ? none : it->second;
}

void forEachProjectRoot(Json& state, const std::function<void(gsProject)>& visit) {
  // gsMap may store an empty "local-projects" in state, which is why state is taken as non-const.
  for (const auto& [id, value] : gsMap(state, "local-projects").items()) {
    const Json* name = member(value, "name");
    const Json* roots = member(value, "rootPaths");
    if (!roots || !roots->is_array()) continue;
    // Every root is visited separately; a non-string name or root becomes empty text.
    for (const Json& item : *roots) visit(gsProject{id, name ? str(*name) : "", str(item)});
  }
}

codexPlace projectPlace(std::string name, std::string root) {
  return codexPlace{"project", std::move(name), std::move(root), ""};
}

// Places as the desktop program's global state assigns them.
class statePlacer {
 public:
  // gsMap inserts empty objects where these members are missing, and assignments_ and hints_ refer
  // into state, so state must outlive the placer.
  statePlacer(Json& state, PathStyle style)
      : style_(style),
        assignments_(gsMap(state, "thread-project-assignments")),
        hints_(gsMap(state, "thread-workspace-root-hints")),
        byFolder_(gsProjects(state, style)) {
    for (const Json& item : gsList(state, "projectless-thread-ids")) projectless_.insert(str(item));
    forEachProjectRoot(state, [this](gsProject p) {
      gsProject& slot = byId_[p.id];
      // Keeps the first non-empty root per project id, e.g. rootPaths ["", "/a", "/b"] gives "/a".
      if (slot.root.empty()) slot = std::move(p);
    });
    for (const Json& item : gsList(state, "electron-saved-workspace-roots")) {
      // Keyed by folder key, holding the root as written; roots with equal keys keep the last
      // text.
      savedRoots_[normPath(str(item), style_)] = str(item);
    }
  }

  // The first rule that matches decides: the projectless list, then an explicit project
  // assignment, then a project root equal to the working folder, then a saved workspace root.
  std::optional<codexPlace> place(const std::string& id, const thread& t) const {
    if (projectless_.count(id)) {
      const Json* hint = member(hints_, id);
      return codexPlace{"chat", "", "", hint ? str(*hint) : ""};
    }
    if (const Json* assigned = member(assignments_, id); assigned && assigned->is_object()) {
      const Json* projectId = member(*assigned, "projectId");
      const auto p = byId_.find(projectId ? str(*projectId) : "");
      // An assignment to an unknown project, or to one without a root, falls through to the folder
      // rules.
      if (projectId && p != byId_.end() && !p->second.root.empty()) {
        return projectPlace(p->second.name, p->second.root);
      }
    }
    const std::string key = normPath(t.cwd, style_);
    if (const auto p = byFolder_.find(key); p != byFolder_.end() && !p->second.root.empty()) {
      return projectPlace(p->second.name, p->second.root);
    }
    if (const auto saved = savedRoots_.find(key); saved != savedRoots_.end() && !saved->second.empty()) {
      // The name is the last part of the working folder, but the root is the saved text, whose
      // case or separators may differ.
      return projectPlace(style_.base(t.cwd), saved->second);
    }
    // No match leaves the thread unplaced, and codexSidebar counts it as hidden.
    return std::nullopt;
  }

 private:
  PathStyle style_;
  const Json& assignments_;
  const Json& hints_;
  std::unordered_map<std::string, gsProject> byFolder_;
  std::unordered_map<std::string, gsProject> byId_;
  std::unordered_set<std::string> projectless_;
  std::unordered_map<std::string, std::string> savedRoots_;
};

// Without the desktop program's global state: a thread's working folder is its project, and
// a thread without one, or in a folder too broad to be a project, is a chat.
codexPlace folderPlace(const Host& host, const thread& t) {
  if (t.cwd.empty() || broadFolder(host, t.cwd)) return codexPlace{"chat", "", "", ""};
  return projectPlace(host.style().base(t.cwd), t.cwd);
}

}  // namespace

std::string normPath(std::string_view path, PathStyle style) {
  // Two spellings of one folder, such as "/a/b" and "/a/b//", give the same key.
  std::string key = style.stripLongPrefix(path);
  while (!key.empty() && style.isSeparator(key.back())) key.pop_back();
  return style.foldKey(key);
}

Result<Json> readGlobalState(const std::string& codexDir) {
  // Read on this machine: a POSIX path whatever style the store's folders compare in.
  const std::string path = PathStyle::posix().join(codexDir, kGlobalStateFile);
  // Reading is capped at kStoreDocumentLimit.
  auto data = readFile(path, kStoreDocumentLimit);
  if (!data) return unexpected(data.error());
  auto state = parseJson(*data);
  if (!state || !state->is_object()) {
    return unexpected(Error(path + ": not a JSON object", ErrorKind::invalid));
  }
  return std::move(*state);
}

Json& gsMap(Json& object, std::string_view key) {
  // Both a non-object parent and a non-object member are overwritten, so a read through gsMap
  // changes object.
  if (!object.is_object()) object = Json::object();
  Json& value = object[std::string(key)];
  if (!value.is_object()) value = Json::object();
  return value;
}

const Json& gsList(const Json& object, std::string_view key) {
  // A static empty array lets a missing list be returned by reference without storing anything.
  static const Json empty = Json::array();
  const Json* value = member(object, std::string(key));
  return value && value->is_array() ? *value : empty;
}

std::string str(const Json& value) {
  return value.is_string() ? value.get_ref<const std::string&>() : "";
}

std::unordered_map<std::string, gsProject> gsProjects(Json& state, PathStyle style) {
  std::unordered_map<std::string, gsProject> byFolder;
  forEachProjectRoot(state, [&](gsProject p) {
    std::string key = normPath(p.root, style);
    // When two roots share a folder key, the one visited last wins.
    byFolder[std::move(key)] = std::move(p);
  });
  return byFolder;
}

Result<sidebarView> codexSidebar(const std::string& codexDir, const Host& host, const CancelToken* cancel) {
  auto state = readGlobalState(codexDir);
  // A missing state file is expected and switches to placing by folder; any other read failure
  // ends the call.
  if (!state && !state.error().is(ErrorKind::not_found)) return unexpected(state.error());
  auto db = readDatabase(codexDir, host, cancel);
  if (!db) return unexpected(db.error());
  const ThreadMap& threads = db->threads;
  ParentMap& parents = db->parents;

  // Sub-agents started before spawn edges were recorded name their parent in the rollout.
  for (const auto& [id, t] : threads) {
    if (isCanceled(cancel)) return unexpected(canceledError());
    if (!subThreadKind(t.kind) || t.rollout.empty()) continue;
    // Inserting here keeps a parent already known from the spawn edges, and asks the rollout only
    // when there is none.
    std::string& parent = parents[id];
    if (parent.empty()) parent = rolloutParent(t.rollout);
  }

  std::optional<statePlacer> placer;
  if (state) placer.emplace(*state, host.style());
  sidebarView view;
  for (const auto& [id, t] : threads) {
    // Sub-threads, by kind or by having a parent, are left to the linking loop below.
    if (subThreadKind(t.kind) || !parentOf(parents, id).empty()) continue;
    std::optional<codexPlace> place;
    // Archived threads and threads without a preview never get a place, so they end up counted in
    // hidden.
    if (!t.archived && t.preview) place = placer ? placer->place(id, t) : folderPlace(host, t);
    if (!place) {
      ++view.hidden;
      continue;
    }
    view.shown.insert(id);
    view.places[id] = std::move(*place);
    view.titles[id] = t.title;
    view.recent[id] = t.recent;
    // A case-insensitive substring test: an originator of "HomeWork" also counts.
    view.workMode[id] = text::lowerCase(t.origin).find("work") != std::string::npos;
  }

  // Only top-level threads have places, so a sub-thread links to its nearest placed ancestor
  // whatever order the threads come in.
  for (const auto& [id, t] : threads) {
    // Placed top-level threads are already shown.
    if (view.shown.count(id)) continue;
    const std::string* up = &parentOf(parents, id);
    // At most kMaxGenerations ancestors are checked, which also ends a loop of edges; with a→b→c
    // and only c placed, the first check fails on b and the second links a to c.
    for (int generation = 0; generation < kMaxGenerations && !up->empty(); ++generation) {
      if (const auto p = view.places.find(*up); p != view.places.end() && !p->second.Kind.empty()) {
        view.shown.insert(id);
        view.parents[id] = *up;
        break;
      }
      // The pointer stays valid because parents is not changed during this loop.
      up = &parentOf(parents, *up);
    }
  }

  // Every shown id came from threads, so at() finds it.
  for (const std::string& id : view.shown) view.cwds[id] = threads.at(id).cwd;
  return view;
}

}  // namespace core
