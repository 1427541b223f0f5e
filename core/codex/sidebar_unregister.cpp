/*
 * Takes back one journaled registration in two stages: unregisterInDatabase reverts thread links,
 * deletes unused created projects and removes the thread rows of removed rollouts, all in one
 * immediate transaction; unregisterInState then restores or edits the global state file. The
 * database stage runs first, and its failure stops the run before the state file is read. member
 * and each read the journal loosely: a missing key, a non-object or a non-list yields nothing, so
 * a partial journal skips entries instead of failing.
 */
#include "core/codex/sidebar_unregister.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/crc.h"
#include "core/base/files.h"
#include "core/base/limits.h"
#include "core/base/words.h"
#include "core/codex/sidebar.h"
#include "core/codex/state_db.h"

namespace core {

namespace {

// Returns a reference to one static null Json for a missing key or a non-object, so lookups can be
// chained without checks.
const Json& member(const Json& object, std::string_view key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(std::string(key));
  return it == object.end() ? none : *it;
}

// Each element of a list member of changes, when it is an object or a string.
template <typename Visit>
void each(const Json& changes, std::string_view key, Visit visit) {
  const Json& list = member(changes, key);
  if (!list.is_array()) return;
  for (const Json& item : list) visit(item);
}

Status unregisterInDatabase(const unregisterRequest& req, PathStyle style, unregistration& done) {
  const std::string path = style.join(req.codexDir, kStateDBFile);
  if (!fileExists(path)) return {};
  auto db = openSqlite(path, SQLITE_OPEN_READWRITE);
  if (!db) return unexpected(db.error());
  // Set before begin, so "begin immediate" waits up to busyTimeout for another program's write
  // lock.
  sqlite3_busy_timeout(db->get(), static_cast<int>(req.busyTimeout.count()));
  sqliteTransaction tx(db->get());
  if (Status s = tx.begin(); !s) return s;
  sqlite3* raw = db->get();

  for (const std::string& rollout : req.removedRollouts) {
    if (Status s = executeSqlite(raw, "delete from threads where rollout_path = ?", {rollout}); !s) return s;
  }
  // Starts as success. Once a statement fails, the visitors below return early and that failure is
  // returned; the transaction's destructor then rolls back everything, rollout deletions included.
  Status failed;
  each(req.changes, "links", [&](const Json& link) {
    const std::string thread = str(member(link, "thread")), after = str(member(link, "after"));
    if (!failed || thread.empty()) return;
    const Json& before = member(link, "before");
    const SqlValue old =
        before.is_string() ? SqlValue(before.get<std::string>()) : SqlValue(std::monostate{});
    // Neither the registration's project nor the old one: moved since, by the user.
    if (firstInt(raw,
                 "select count(*) from threads where id = ? and project_id is not ? and project_id is not ?",
                 {thread, after, old}) > 0) {
      done.kept.push_back(sayf("Codex 对话 {} 导入后换了项目，没有改回", thread));
      return;
    }
    // Matches only while project_id still equals after, so a second run finds it at old already
    // and changes no row.
    failed = executeSqlite(raw, "update threads set project_id = ? where id = ? and project_id = ?",
                           {old, thread, after});
  });
  if (!failed) return failed;
  each(req.changes, "projects", [&](const Json& project) {
    const std::string id = str(member(project, "id")), key = str(member(project, "key"));
    if (!failed || id.empty()) return;
    // A project that any thread still points at stays, whoever put the thread there.
    if (firstInt(raw, "select count(*) from threads where project_id = ?", {id}) > 0) {
      done.kept.push_back(sayf("Codex 项目 {} 里现在有别的对话，留着没删", id));
      return;
    }
    // The key row goes only while it still names this project.
    failed = executeSqlite(raw, "delete from project_idempotency_keys where key = ? and project_id = ?",
                           {key, id});
    if (failed) failed = executeSqlite(raw, "delete from project_roots where project_id = ?", {id});
    if (failed) failed = executeSqlite(raw, "delete from projects where id = ?", {id});
  });
  if (!failed) return failed;
  return tx.commit();
}

void eraseFrom(Json& state, std::string_view key, const std::string& value) {
  auto it = state.find(std::string(key));
  if (it == state.end() || !it->is_array()) return;
  Json& list = *it;
  // The last occurrence: the registration appended it.
  for (std::size_t i = list.size(); i-- > 0;) {
    if (list[i].is_string() && list[i].get<std::string>() == value) {
      list.erase(i);
      return;
    }
  }
}

// The registration's additions taken out of the state as it is now.
void takeOut(Json& state, const Json& changes) {
  each(changes, "stateProjects", [&](const Json& p) {
    const std::string key = str(member(p, "key")), root = str(member(p, "root"));
    // Each project added to the state leaves local-projects, project-order, the saved workspace
    // roots and the host's id map. An entry for the host that is not an object is left as is.
    gsMap(state, "local-projects").erase(key);
    eraseFrom(state, "project-order", key);
    eraseFrom(state, "electron-saved-workspace-roots", root);
    const std::string hostKey = str(member(changes, "hostKey"));
    Json& byHost = gsMap(state, "app-server-project-id-by-legacy-project-id-by-host");
    if (byHost.contains(hostKey) && byHost[hostKey].is_object()) byHost[hostKey].erase(key);
  });
  each(changes, "projectless", [&](const Json& id) { eraseFrom(state, "projectless-thread-ids", str(id)); });
  for (const auto& [kind, key] : {std::pair{"hints", "thread-workspace-root-hints"},
                                  std::pair{"assignments", "thread-project-assignments"}}) {
    const Json& old = member(changes, kind);
    if (!old.is_object()) continue;
    Json& now = gsMap(state, key);
    for (const auto& [id, value] : old.items()) {
      // A null old value means the registration created the member, so the member goes; otherwise
      // the value it replaced is put back.
      if (value.is_null()) {
        now.erase(id);
      } else {
        now[id] = value;
      }
    }
  }
}

// True only when stateSize and stateCrc were both journaled and the file still has that size and
// CRC-32, that is, the text the registration wrote.
bool sameAs(const std::string& bytes, const Json& changes) {
  const auto size = jsonInt(changes, "stateSize"), crc = jsonInt(changes, "stateCrc");
  return size && crc && static_cast<std::int64_t>(bytes.size()) == *size &&
         static_cast<std::int64_t>(crc32Of(bytes)) == *crc;
}

Status unregisterInState(const unregisterRequest& req, PathStyle style, unregistration& done) {
  const std::string path = style.join(req.codexDir, kGlobalStateFile);
  auto bytes = readFile(path, kStoreDocumentLimit);
  // A missing state file leaves nothing to take back; any other read error is returned.
  if (!bytes) return bytes.error().is(ErrorKind::not_found) ? Status{} : Status(unexpected(bytes.error()));
  // The file is already the backup's text, so a rerun after a whole restore stops here.
  if (!req.stateBackup.empty() && *bytes == req.stateBackup) return {};
  std::string restored;
  // A whole restore needs a nonempty backup; without one, the additions are taken out of the
  // parsed file instead.
  if (sameAs(*bytes, req.changes) && !req.stateBackup.empty()) {
    restored = req.stateBackup;
    done.stateRestored = true;
  } else {
    auto state = parseJson(*bytes);
    if (!state || !state->is_object())
      return unexpected(Error(sayf("{}：Codex 侧边栏状态读不出来", path), ErrorKind::invalid));
    takeOut(*state, req.changes);
    restored = writeJson(*state);
    if (restored == *bytes) return {};
  }
  if (Status s = writeAtomic(path, restored); !s) return s;
  // The desktop program's fallback copy, when it still holds what the registration wrote.
  const std::string twin = path + ".bak";
  // The twin is rewritten only while it equals the file's text before this run; a failure to read
  // or write it is ignored.
  if (auto old = readFile(twin); old && *old == *bytes) (void)writeAtomic(twin, restored);
  return {};
}

}  // namespace

Result<unregistration> unregisterCodexSidebar(const unregisterRequest& request, const Host& host) {
  unregistration done;
  if (Status s = unregisterInDatabase(request, host.style(), done); !s) return unexpected(s.error());
  if (Status s = unregisterInState(request, host.style(), done); !s) return unexpected(s.error());
  return done;
}

}  // namespace core
