#include "core/codex/sidebar_register.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/words.h"
#include "core/codex/sidebar.h"
#include "core/codex/state_db.h"
#include "core/codex/uuid_v7.h"

namespace core {

namespace {

// "local-" and the MD5 digest of the folder's bytes in lowercase hexadecimal: the id the
// desktop program gives the project of that folder.
std::string stateProjectId(const std::string& root) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(root.data(), root.size(), digest, &size, EVP_md5(), nullptr);
  std::string out = "local-";
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

struct dbProject {
  std::string id;
  std::string name;
};

// A project of the database or the global state as one folder's project.
struct project {
  std::string stateId;  // key in the global state's "local-projects"
  std::string dbId;     // id in the database; empty when it has none
};

// The registration of one run: the live database inside its transaction and, when the
// desktop program keeps one, the global state being edited.
class registrar {
 public:
  registrar(sqlite3* db, Json* state, const std::string& codexDir, const Host& host, Json& changes)
      : db_(db),
        state_(state),
        style_(host.style()),
        host_(host),
        now_(host.nowNanos() / 1000000),
        changes_(changes) {
    home_ = host.home();
    nextPosition_ = firstInt(db_, "select coalesce(max(position), -1) + 1 from projects");
    // Projects already in the database, found by the key an earlier run gave them or by
    // their root, so that a run is never refused or duplicated over what one before left.
    if (const auto rows =
            sqliteRows(db_,
                       "select k.key, p.id, p.name from project_idempotency_keys k join projects p "
                       "on p.id = k.project_id")) {
      for (const auto& r : *rows) byKey_[r[0]] = {r[1], r[2]};
    }
    if (const auto rows =
            sqliteRows(db_,
                       "select r.path, p.id, p.name from project_roots r join projects p on p.id = "
                       "r.project_id order by p.position, p.id, r.position")) {
      for (const auto& r : *rows) byRoot_.try_emplace(normPath(r[0], style_), dbProject{r[1], r[2]});
    }
    if (state_) {
      byFolder_ = gsProjects(*state_, style_);
      const std::string hostKey = "local:" + codexDir;
      Json& byHost = gsMap(*state_, "app-server-project-id-by-legacy-project-id-by-host");
      idMap_ = &gsMap(byHost, hostKey);
      changes_["hostKey"] = hostKey;
      for (const Json& item : gsList(*state_, "projectless-thread-ids")) projectless_.insert(str(item));
    }
  }

  bool inDatabase(const std::string& id) {
    return firstInt(db_, "select count(*) from threads where id = ?", {id}) > 0;
  }

  // A chat: listed as projectless with its folder hint (global state only).
  void addChat(const std::string& id, std::string folder) {
    if (!state_) return;
    if (projectless_.insert(id).second) {
      append("projectless-thread-ids", id);
      changes_["projectless"].push_back(id);
    }
    if (folder.empty()) folder = style_.join({home_, "Documents", "Codex"});
    setRemembering("thread-workspace-root-hints", "hints", id, folder);
  }

  // A project thread: its project found or created, the thread assigned and linked.
  Status addProjectThread(const std::string& id, const std::string& name, const std::string& root) {
    auto p = projectOf(name, root);
    if (!p) return unexpected(p.error());
    if (state_) {
      setRemembering("thread-project-assignments", "assignments", id,
                     Json{{"projectKind", "local"}, {"projectId", p->stateId}});
    }
    if (p->dbId.empty()) return {};
    const auto before = sqliteRows(db_, "select project_id from threads where id = ?", {id});
    Json link{{"thread", id}, {"after", p->dbId}, {"before", nullptr}};
    if (before && !before->empty() && !before->front().empty() && !before->front().front().empty())
      link["before"] = before->front().front();
    if (Status s = executeSqlite(db_, "update threads set project_id = ? where id = ?", {p->dbId, id}); !s)
      return s;
    changes_["links"].push_back(std::move(link));
    return {};
  }

 private:
  // Sets member[id] of the global state's object key, keeping its first value (null when it
  // had none) under changes[kind][id].
  void setRemembering(std::string_view key, const std::string& kind, const std::string& id, Json value) {
    Json& member = gsMap(*state_, key);
    Json& was = changes_[kind];
    if (!was.is_object() || !was.contains(id)) {
      const auto it = member.find(id);
      was[id] = it == member.end() ? Json(nullptr) : *it;
    }
    member[id] = std::move(value);
  }

  void append(std::string_view key, const Json& value) {
    Json list = gsList(*state_, key);
    list.push_back(value);
    (*state_)[std::string(key)] = std::move(list);
  }

  const dbProject* dbProjectOf(const std::string& stateId, const std::string& folderKey) const {
    if (const auto k = byKey_.find(stateId); k != byKey_.end()) return &k->second;
    if (const auto r = byRoot_.find(folderKey); r != byRoot_.end()) return &r->second;
    return nullptr;
  }

  // name: the project's name on the exporting computer, if it had one.
  Result<project> projectOf(const std::string& name, const std::string& root) {
    const std::string key = normPath(root, style_);
    if (const auto known = byFolder_.find(key); known != byFolder_.end()) {
      // A project the desktop program knows; the database has it under the id the desktop
      // program mapped it to, or under its key or root. None of them: it stays unlinked.
      const std::string& stateId = known->second.id;
      const auto mapped = idMap_->find(stateId);
      std::string dbId = mapped == idMap_->end() ? "" : str(*mapped);
      if (dbId.empty()) {
        if (const dbProject* d = dbProjectOf(stateId, key)) dbId = d->id;
      }
      return project{stateId, dbId};
    }
    const std::string stateId = stateProjectId(root);
    dbProject found;
    if (const dbProject* d = dbProjectOf(stateId, key)) {
      found = *d;
    } else {
      auto created = createInDatabase(stateId, name.empty() ? style_.base(root) : name, root);
      if (!created) return unexpected(Error::wrap(say("登记 Codex 项目失败："), created.error()));
      found = std::move(*created);
      byKey_[stateId] = found;
      byRoot_[key] = found;
    }
    if (state_) addToState(stateId, found, root, key);
    return project{stateId, found.id};
  }

  Result<dbProject> createInDatabase(const std::string& stateId, const std::string& name,
                                     const std::string& root) {
    auto dbId = uuidV7(host_);
    if (!dbId) return unexpected(dbId.error());
    if (Status s =
            executeSqlite(db_,
                          "insert into projects (id, name, metadata, position, created_at_ms, updated_at_ms) "
                          "values (?, ?, '{}', ?, ?, ?)",
                          {*dbId, name, nextPosition_, now_, now_});
        !s) {
      return unexpected(s.error());
    }
    if (Status s = executeSqlite(
            db_, "insert into project_roots (project_id, position, path) values (?, 0, ?)", {*dbId, root});
        !s) {
      return unexpected(s.error());
    }
    // A key left by a project deleted since then points nowhere; it is taken over.
    if (Status s = executeSqlite(
            db_,
            "insert into project_idempotency_keys (key, project_id, created_at_ms) values (?, ?, ?) "
            "on conflict(key) do update set project_id = excluded.project_id, "
            "created_at_ms = excluded.created_at_ms",
            {stateId, *dbId, now_});
        !s) {
      return unexpected(s.error());
    }
    ++nextPosition_;
    changes_["projects"].push_back(Json{{"id", *dbId}, {"key", stateId}});
    return dbProject{*dbId, name};
  }

  void addToState(const std::string& stateId, const dbProject& p, const std::string& root,
                  const std::string& key) {
    gsMap(*state_, "local-projects")[stateId] = Json{{"id", stateId},
                                                     {"name", p.name},
                                                     {"rootPaths", Json::array({root})},
                                                     {"createdAt", now_},
                                                     {"updatedAt", now_}};
    append("project-order", stateId);
    append("electron-saved-workspace-roots", root);
    (*idMap_)[stateId] = p.id;
    byFolder_[key] = gsProject{stateId, p.name, root};
    changes_["stateProjects"].push_back(Json{{"key", stateId}, {"root", root}});
  }

  sqlite3* db_;
  Json* state_;
  PathStyle style_;
  const Host& host_;
  std::int64_t now_;
  std::string home_;
  std::int64_t nextPosition_ = 0;
  std::unordered_map<std::string, dbProject> byKey_, byRoot_;
  std::unordered_map<std::string, gsProject> byFolder_;
  Json* idMap_ = nullptr;
  std::unordered_set<std::string> projectless_;
  Json& changes_;
};

Result<std::optional<Json>> readState(const std::string& codexDir) {
  auto state = readGlobalState(codexDir);
  if (state) return std::optional<Json>(std::move(*state));
  if (state.error().is(ErrorKind::not_found)) return std::optional<Json>();
  return unexpected(Error::wrap(say("读取 Codex 侧边栏状态失败："), state.error()));
}

// The global state file, when there is one, copied into backupDir (created when missing).
Status backUpState(const std::string& codexDir, const std::string& backupDir, PathStyle style) {
  const std::string src = style.join(codexDir, kGlobalStateFile);
  if (!fileExists(src)) return {};
  return copyFile(src, style.join(backupDir, kGlobalStateFile));
}

// The state file, and its ".bak" twin when the desktop program keeps one (best effort: the
// twin is only the desktop program's own fallback).
Status writeState(const std::string& codexDir, const std::string& bytes, PathStyle style) {
  const std::string path = style.join(codexDir, kGlobalStateFile);
  if (Status s = writeAtomic(path, bytes); !s) return s;
  const std::string twin = path + ".bak";
  if (!fileExists(twin)) return {};
  const int fd = ::open(twin.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  (void)writeAll(fd, bytes, twin);
  ::close(fd);
  return {};
}

// Everything the database takes, in one transaction: committed whole or not at all, and only
// once beforeCommit has accepted the changes. The backup is taken inside it: with the write
// lock held, no other program can commit between the copy and the changes.
Result<registration> registerInDatabase(const std::string& codexDir, Json* state,
                                        const std::map<std::string, codexPlace>& places,
                                        const std::unordered_set<std::string>& ids,
                                        const std::function<std::string(const std::string&)>& relocate,
                                        const std::string& backupDir, const Host& host,
                                        const registerOptions& options,
                                        const std::function<Status(Json& changes)>& beforeCommit) {
  const std::string live = host.style().join(codexDir, kStateDBFile);
  auto db = openSqlite(live, SQLITE_OPEN_READWRITE);
  if (!db) return unexpected(db.error());
  sqlite3_busy_timeout(db->get(), static_cast<int>(options.busyTimeout.count()));
  sqliteTransaction tx(db->get());
  if (Status s = tx.begin(); !s) return unexpected(s.error());
  if (Status s = backUpDatabase(live, backupDir, options.busyTimeout, host.style()); !s) return unexpected(s.error());

  registration done;
  registrar r(db->get(), state, codexDir, host, done.changes);
  // The map's order is the byte order of the ids: projects created in one run get their
  // positions in that order.
  for (const auto& [id, place] : places) {
    if (!ids.count(id)) continue;
    if (!r.inDatabase(id)) {
      done.unregistered.push_back(id);
      continue;
    }
    if (place.Kind == "chat") {
      r.addChat(id, relocate(place.Hint));
    } else {
      const std::string root = relocate(place.Root);
      if (root.empty()) {
        done.unregistered.push_back(id);
        continue;
      }
      if (Status s = r.addProjectThread(id, place.Project, root); !s) return unexpected(s.error());
    }
    ++done.count;
  }
  if (Status s = beforeCommit(done.changes); !s) return unexpected(s.error());
  if (Status s = tx.commit(); !s) return unexpected(s.error());
  return done;
}

}  // namespace

Status backUpDatabase(const std::string& live, const std::string& backupDir, std::chrono::milliseconds busyTimeout,
                      PathStyle style) {
  if (Status s = makeDirs(backupDir); !s) return s;
  const std::string copy = style.join(backupDir, kStateDBFile);
  if (auto db = snapshotSqlite(live, copy, busyTimeout); !db) return unexpected(db.error());
  if (Status s = syncPath(copy); !s) return s;
  return syncPath(backupDir);
}

Result<registration> registerCodexSidebar(const std::string& codexDir,
                                          const std::map<std::string, codexPlace>& places,
                                          const std::unordered_set<std::string>& ids,
                                          const std::function<std::string(const std::string&)>& relocate,
                                          const std::string& backupDir, const Host& host,
                                          const std::function<Status(const Json& changes)>& beforeCommit,
                                          const registerOptions& options) {
  auto state = readState(codexDir);
  if (!state) return unexpected(state.error());
  if (Status s = backUpState(codexDir, backupDir, host.style()); !s) return unexpected(s.error());
  Json* editing = *state ? &**state : nullptr;
  // The state text is made before the commit, so that what is told to beforeCommit names the
  // very file that is written after it.
  std::string stateText;
  const auto prepare = [&](Json& changes) -> Status {
    if (editing) {
      stateText = writeJson(*editing);
      changes["stateSize"] = stateText.size();
      changes["stateCrc"] = crc32Of(stateText);
    }
    return beforeCommit ? beforeCommit(changes) : Status{};
  };
  auto done = registerInDatabase(codexDir, editing, places, ids, relocate, backupDir, host, options, prepare);
  if (!done) return done;
  if (editing) {
    if (Status s = writeState(codexDir, stateText, host.style()); !s) return unexpected(s.error());
  }
  return done;
}

}  // namespace core
