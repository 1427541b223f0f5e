// Registration of imported threads in the Codex sidebar: each goes into the project of its
// (relocated) root folder, created when missing, or among the chats without a project.
//
// Projects live in the state database (projects, project_roots, project_idempotency_keys,
// threads.project_id), which the Codex program itself reads, and, where the desktop program
// is used, also in its global state file. Without that file (Codex used from the terminal
// only) registration writes the database alone and never creates the file: once it existed,
// the sidebar would show only what it lists and hide every thread made in the terminal.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/pack/codex_place.h"

namespace core {

struct registerOptions {
  // How long an operation on a database locked by another program waits before it fails.
  std::chrono::milliseconds busyTimeout = std::chrono::seconds(10);
};

struct registration {
  int count = 0;                          // threads registered
  std::vector<std::string> unregistered;  // asked for, with a place, but not registered
  // What the run changed, for taking it back (sidebar_unregister.h); members only when used:
  //   "projects"      [{"id","key"}]  projects created in the database (id) with their key
  //   "links"         [{"thread","before","after"}]  threads.project_id set to after; before
  //                                   is the old value (null when none)
  //   "hostKey"       the global state's host key of the id map
  //   "stateProjects" [{"key","root"}]  projects added to the global state
  //   "projectless"   [id]            threads appended to "projectless-thread-ids"
  //   "hints", "assignments"  {id: old value or null}  members set in those objects
  //   "stateSize", "stateCrc"  the global state file as it is written
  Json changes = Json::object();
};

// Registers the threads of ids (those an import added or updated) at their places, a folder
// of the exporting computer mapped to this one through relocate. Threads of places outside
// ids are left alone, as are ids without a place. In this order:
//  - reads the global state: a missing file means database only; one that cannot be read or
//    parsed fails with "读取 Codex 侧边栏状态失败：<error>";
//  - copies the global state file, when it exists, into backupDir (created when missing); a
//    failed copy is returned;
//  - in one transaction of the live database: first, with its write lock held, copies the
//    database as it is into backupDir as one file state_5.sqlite (snapshotSqlite: the rows
//    of its -wal included, no -wal beside the copy) and syncs it and its folder entry; a
//    failure is returned and nothing is written. Then, for each thread in ascending id
//    order that the threads table has, finds its project (global state by folder, else the
//    database's idempotency key for the root, else its project_roots) or creates it (three
//    inserts; a failure gives "登记 Codex 项目失败：<error>"), links threads.project_id, and
//    in the global state assigns the thread or lists it as a chat with its folder hint; any
//    failure rolls everything back and returns count 0;
//  - once every statement ran and the new global state text is made, calls beforeCommit
//    (when given) with registration::changes as they will be committed, "stateSize" and
//    "stateCrc" of that text included when there is a state file: the caller's chance to
//    record them before anything changes. Its failure rolls back, writes nothing and is
//    returned;
//  - after the commit, writes the global state file atomically, and its ".bak" twin when
//    one exists (a failure there is ignored); a failure to write the state file is
//    returned, the committed database changes stay (beforeCommit has seen them).
// A project thread whose root maps to nothing is not registered.
Result<registration> registerCodexSidebar(const std::string& codexDir,
                                          const std::map<std::string, codexPlace>& places,
                                          const std::unordered_set<std::string>& ids,
                                          const std::function<std::string(const std::string&)>& relocate,
                                          const std::string& backupDir, const Host& host,
                                          const std::function<Status(const Json& changes)>& beforeCommit,
                                          const registerOptions& options = {});

// The live database at live as it is under the caller's write lock, copied into backupDir
// (created when missing) as one consistent file state_5.sqlite (snapshotSqlite, waiting up to
// busyTimeout) and synced with its name, so that the copy is on disk before anything is
// committed over what it saved. The first error.
Status backUpDatabase(const std::string& live, const std::string& backupDir, std::chrono::milliseconds busyTimeout,
                      PathStyle style);

}  // namespace core
