#include "core/jobs/move_codex.h"

#include <fcntl.h>

#include <cstdlib>
#include <optional>

#include "core/base/anchored_dir.h"
#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/io.h"
#include "core/base/text.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/claude/projects.h"
#include "core/codex/rollout.h"
#include "core/codex/sidebar.h"
#include "core/codex/sidebar_register.h"
#include "core/codex/state_db.h"
#include "core/jobs/executor.h"
#include "core/jobs/extract.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/move_codex_records.h"
#include "core/jobs/move_steps.h"

namespace core {

namespace {

constexpr std::string_view kConfigFile = "config.toml";
constexpr std::string_view kRolloutFolders[] = {"sessions", "archived_sessions"};

bool isRollout(std::string_view name) {
  return text::hasSuffix(name, ".jsonl") || text::hasSuffix(name, ".jsonl.zst");
}

// The first working folder a rollout records (its session_meta's); empty when none is read.
std::string rolloutCwd(const std::string& path) {
  auto file = FileReader::open(path);
  if (!file) return "";
  auto in = openRollout(path, std::move(*file));
  return in ? firstCwd(**in) : "";
}

// The tables whose rows name folders: their member in the journal's line, and whether a row of
// an id is there.
struct pathTable {
  std::string_view table, member, exists;
};
constexpr pathTable kPathTables[] = {
    {"threads", "threads", "select count(*) from threads where id = ?"},
    {"project_roots", "roots", "select count(*) from project_roots where project_id = ?"},
};

// Why a row of the table, its folder changed since the move, keeps it.
std::string keptRow(const pathTable& t, const std::string& id) {
  return t.table == "threads" ? sayf("Codex 对话 {}：移动后文件夹又改过，留着", id)
                              : sayf("Codex 项目 {}：移动后文件夹又改过，留着", id);
}

// One row of the database whose folder moves.
struct pathChange {
  std::string table;  // "threads" or "project_roots"
  std::string id;     // the thread's id, or the project's
  std::int64_t position = 0;
  std::string from, to;
};

Json toJson(const pathChange& c) {
  Json j{{"id", c.id}, {"from", c.from}, {"to", c.to}};
  if (c.table == "project_roots") j["position"] = c.position;
  return j;
}

// The rows of the database whose folder moves; a table the database lacks has none.
std::vector<pathChange> pathChanges(sqlite3* db, const std::vector<folderMove>& moves) {
  using rows = std::vector<std::vector<std::string>>;
  std::vector<pathChange> out;
  for (const auto& row : sqliteRows(db, "select id, cwd from threads").value_or(rows())) {
    if (auto to = movedBy(moves, row[1])) out.push_back(pathChange{"threads", row[0], 0, row[1], std::move(*to)});
  }
  for (const auto& row : sqliteRows(db, "select project_id, position, path from project_roots").value_or(rows())) {
    if (auto to = movedBy(moves, row[2]))
      out.push_back(pathChange{"project_roots", row[0], std::strtoll(row[1].c_str(), nullptr, 10), row[2], std::move(*to)});
  }
  return out;
}

// Sets a row's folder from one value to another while it still holds the first; whether it did.
Result<bool> setPath(sqlite3* db, const std::string& table, const Json& row, const std::string& from,
                     const std::string& to) {
  const std::string id = row.value("id", std::string());
  Status s = table == "threads"
                 ? executeSqlite(db, "update threads set cwd = ?1 where id = ?2 and cwd = ?3", {to, id, from})
                 : executeSqlite(db,
                                 "update project_roots set path = ?1 where project_id = ?2 and position = ?3 and "
                                 "path = ?4",
                                 {to, id, row.value("position", std::int64_t{0}), from});
  if (!s) return unexpected(s.error());
  return sqlite3_changes(db) > 0;
}

// The live state database, opened to write; it waits for Codex's own writes as registration does.
Result<SqliteDB> openForWrite(const std::string& live) {
  auto db = openSqlite(live, SQLITE_OPEN_READWRITE);
  if (db) sqlite3_busy_timeout(db->get(), static_cast<int>(kStateDBBusyTimeout.count()));
  return db;
}

class codexMoveRun {
 public:
  codexMoveRun(const moveRequest& req, const std::vector<folderMove>& moves, bool renameFolder, const Host& host,
               moveReport& report)
      : req_(req),
        moves_(moves),
        renameFolder_(renameFolder),
        style_(host.style()),
        host_(host),
        report_(report),
        rewriter_(moveRewriter(moves)),
        journal_(backupDirFor(host, req.paths.CodexDir, host.nowNanos()), moveHeader(kCodex, req, host)),
        dirs_(req.paths.CodexDir) {}

  Status run();

 private:
  std::vector<std::string> movingRollouts() const;
  Status rewriteRollouts(const std::vector<std::string>& rollouts);
  Status stageRollout(const std::string& path, executor& ex);
  Status moveInDatabase();
  Status saveMoved(const std::string& path, std::string_view kind,
                   const std::function<std::optional<std::string>(const std::string&)>& change);

  const moveRequest& req_;
  const std::vector<folderMove>& moves_;
  bool renameFolder_;
  PathStyle style_;
  const Host& host_;
  moveReport& report_;
  lineRewriter rewriter_;
  importJournal journal_;
  anchoredDirs dirs_;
  std::size_t landed_ = 0;
};

Status codexMoveRun::run() {
  const std::vector<std::string> rollouts = movingRollouts();
  if (renameFolder_) {
    if (Status s = renameFolder(journal_, req_, report_); !s) return s;
  }
  if (Status s = rewriteRollouts(rollouts); !s) return s;
  if (Status s = moveInDatabase(); !s) return s;
  const auto movedState = [this](const std::string& text) -> std::optional<std::string> {
    auto state = parseJson(text);
    if (!state || !state->is_object()) return std::nullopt;
    bool changed = false;
    for (const folderMove& m : moves_) changed |= moveStatePaths(*state, m);
    return changed ? std::optional(writeJson(*state)) : std::nullopt;
  };
  if (Status s = saveMoved(style_.join(req_.paths.CodexDir, kGlobalStateFile), "state", movedState); !s) return s;
  const auto movedTrust = [this](const std::string& text) -> std::optional<std::string> {
    std::optional<std::string> now;
    for (const folderMove& m : moves_) {
      if (auto moved = rekeyCodexTrust(now.value_or(text), m)) now = std::move(moved);
    }
    return now;
  };
  if (Status s = saveMoved(style_.join(req_.paths.CodexDir, kConfigFile), "trust", movedTrust); !s) return s;
  report_.conversations += req_.dryRun ? rollouts.size() : landed_;
  return finishJournal(journal_, {{"sessions", landed_}, {"files", landed_}}, report_);
}

// The rollouts of both sessions folders that ran in the folder or inside it.
std::vector<std::string> codexMoveRun::movingRollouts() const {
  std::vector<std::string> out;
  for (const std::string_view folder : kRolloutFolders) {
    walkTree(style_.join(req_.paths.CodexDir, folder), [&](const WalkEntry& e) {
      if (e.type == EntryType::file && isRollout(e.name) && movedBy(moves_, rolloutCwd(e.path))) out.push_back(e.path);
      return WalkStep::next;
    });
  }
  return out;
}

// Every rollout written anew beside itself and staged to replace it while it is still the
// file read (the executor checks that right before the rename).
Status codexMoveRun::rewriteRollouts(const std::vector<std::string>& rollouts) {
  syncList written;
  const auto redecide = [](const intent& change) -> Result<std::pair<entryFate, std::optional<anchoredPlace>>> {
    return std::pair{entryFate{fateKind::skip, change.dest.path(), ""}, std::optional<anchoredPlace>()};
  };
  const auto done = [this](const intent& change, const entryFate& final) {
    const bool replaced = final.kind == fateKind::replace;
    report_.steps.push_back({replaced ? "rollout" : "kept", change.dest.path(), replaced ? change.dest.path() : ""});
    if (replaced) ++landed_;
  };
  executor ex(journal_, written, redecide, done);
  for (const std::string& path : rollouts) {
    if (isCanceled(req_.cancel)) return unexpected(canceledError());
    if (Status s = stageRollout(path, ex); !s) return s;
  }
  if (Status s = ex.flush(); !s) return s;
  return written.syncAll();
}

// One rollout rewritten into a temporary file beside it, its old copy in the backup folder;
// one that changed while it was read stays as it is.
Status codexMoveRun::stageRollout(const std::string& path, executor& ex) {
  const auto before = identityAt(AT_FDCWD, path);
  if (!before) return {};
  if (req_.dryRun) {
    report_.steps.push_back({"rollout", path, path});
    return {};
  }
  std::vector<std::string> created;
  auto place = dirs_.place(path, &created);
  if (!place) return unexpected(place.error());
  auto file = rewrittenTemp(journal_, *place, path, rewriter_, text::hasSuffix(path, ".zst"), before->mode & 07777);
  if (!file) return unexpected(file.error());
  const std::string backup =
      style_.join(journal_.backupDir(), path.substr(style_.clean(req_.paths.CodexDir).size() + 1));
  auto copied = backUpFile(path, backup);
  if (!copied || !(*copied == *before)) {
    removeTemp(place->dir, file->temp);
    if (copied) fileOps().unlinkAt(AT_FDCWD, backup.c_str(), 0);
    if (!copied && !copied.error().is(ErrorKind::exists)) return unexpected(copied.error());
    report_.steps.push_back({"kept", path, ""});
    return {};
  }
  Json fields{{"backup", backup}, {"mtime", copied->mtime}, {"mode", copied->mode}};
  return ex.stage(intent{*place, *file, entryFate{fateKind::replace, path, ""}, *copied, before->mtime, 0},
                  std::move(fields));
}

// The threads' folders and the project roots, changed in one write transaction after the
// database was copied into the backup folder and the change journaled, both synced.
Status codexMoveRun::moveInDatabase() {
  const std::string live = style_.join(req_.paths.CodexDir, kStateDBFile);
  if (!fileExists(live)) return {};
  const auto tell = [this](const std::vector<pathChange>& changes) {
    for (const pathChange& c : changes)
      report_.steps.push_back({c.table == "threads" ? "thread" : "root", c.from, c.to, c.id});
  };
  if (req_.dryRun) {
    auto copy = openCodexDBCopy(req_.paths.CodexDir, host_);
    if (!copy) return unexpected(copy.error());
    tell(pathChanges(copy->get(), moves_));
    return {};
  }
  auto db = openForWrite(live);
  if (!db) return unexpected(db.error());
  sqliteTransaction tx(db->get());
  if (Status s = tx.begin(); !s) return s;
  const std::vector<pathChange> changes = pathChanges(db->get(), moves_);
  if (changes.empty()) return {};
  if (Status s = journal_.open(); !s) return s;
  if (Status s = backUpDatabase(live, journal_.backupDir(), kStateDBBusyTimeout, style_); !s) return s;
  Json threads = Json::array(), roots = Json::array();
  for (const pathChange& c : changes) (c.table == "threads" ? threads : roots).push_back(toJson(c));
  const Json line{{"backup", style_.join(journal_.backupDir(), kStateDBFile)}, {"threads", threads}, {"roots", roots}};
  if (Status s = journal_.record("codexPaths", line); !s) return s;
  if (Status s = journal_.sync(); !s) return s;
  for (const pathChange& c : changes) {
    if (auto set = setPath(db->get(), c.table, toJson(c), c.from, c.to); !set) return unexpected(set.error());
  }
  if (Status s = tx.commit(); !s) return s;
  tell(changes);
  return {};
}

// A whole file of the Codex home that names folders, rewritten by change when it names the
// moved one (journaled, its old copy saved).
Status codexMoveRun::saveMoved(const std::string& path, std::string_view kind,
                               const std::function<std::optional<std::string>(const std::string&)>& change) {
  const auto text = readFile(path);
  if (!text) return {};
  return saveMovedFile(journal_, report_, req_.dryRun, path, change(*text), kind);
}

}  // namespace

Status moveCodexHistory(const moveRequest& req, const std::vector<folderMove>& moves, bool renameFolder,
                        const Host& host, moveReport& report) {
  codexMoveRun run(req, moves, renameFolder, host, report);
  return run.run();
}

Result<codexPathsUndone> undoCodexPaths(const std::string& codexDir, const Json& line, bool dryRun) {
  codexPathsUndone out;
  const std::string live = PathStyle::posix().join(codexDir, kStateDBFile);
  if (!fileExists(live)) return out;
  auto db = openForWrite(live);
  if (!db) return unexpected(db.error());
  sqliteTransaction tx(db->get());
  if (Status s = tx.begin(); !s) return unexpected(s.error());
  for (const pathTable& t : kPathTables) {
    for (const Json& row : line.value(t.member, Json::array())) {
      const std::string id = row.value("id", std::string());
      auto set = setPath(db->get(), std::string(t.table), row, row.value("to", std::string()),
                         row.value("from", std::string()));
      if (!set) return unexpected(set.error());
      if (*set) {
        out.restored = true;
      } else if (firstInt(db->get(), t.exists, {id}) > 0) {
        out.kept.push_back(keptRow(t, id));
      }
    }
  }
  if (dryRun) return out;
  if (Status s = tx.commit(); !s) return unexpected(s.error());
  return out;
}

}  // namespace core
