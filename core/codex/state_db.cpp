/*
 * Wraps SQLite for the Codex state database: opening, preparing with bound parameters, stepping,
 * reading rows as text, immediate transactions and consistent snapshots. Statements go through
 * prepareSqlite and bindSqlite into executeSqlite or sqliteRows, and firstInt builds on
 * sqliteRows. snapshotSqlite copies a live database with the online backup API into one file.
 * openCodexDBCopy puts such a copy in a fresh temporary folder that CodexDBCopy owns and deletes,
 * and codexThreadIds reads from that copy rather than from the live file.
 */
#include "core/codex/state_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/files.h"

namespace core {

Result<SqliteDB> openSqlite(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  SqliteDB db(raw);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails; its message is used when there is
    // one, else the text of the code.
    const std::string why = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    return unexpected(Error("sqlite: open " + path + ": " + why));
  }
  return db;
}

Result<SqliteStmt> prepareSqlite(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  SqliteStmt stmt(raw);
  if (rc != SQLITE_OK)
    return unexpected(Error(std::string("sqlite: ") + sqlite3_errmsg(db), ErrorKind::invalid));
  return stmt;
}

namespace {

Error sqliteError(sqlite3* db) {
  return Error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

}  // namespace

Result<SqliteStmt> bindSqlite(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> args) {
  auto stmt = prepareSqlite(db, sql);
  if (!stmt) return unexpected(stmt.error());
  // Parameters are numbered from 1 in args order, so {thread, after, old} binds ?1, ?2 and ?3.
  int i = 0;
  for (const SqlValue& v : args) {
    ++i;
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT has SQLite copy the text, so args may be temporaries that end before the
      // step.
      rc = sqlite3_bind_text(stmt->get(), i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt->get(), i, *number);
    } else {
      // Any other alternative, such as std::monostate, binds NULL.
      rc = sqlite3_bind_null(stmt->get(), i);
    }
    if (rc != SQLITE_OK) return unexpected(sqliteError(db));
  }
  return stmt;
}

Status executeSqlite(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> args) {
  auto stmt = bindSqlite(db, sql, args);
  if (!stmt) return unexpected(stmt.error());
  // Exactly one step, and it must finish: a statement that yields a row fails here, so this suits
  // writes and transaction control.
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return unexpected(sqliteError(db));
  return {};
}

std::optional<std::vector<std::vector<std::string>>> sqliteRows(sqlite3* db, std::string_view sql,
                                                                std::initializer_list<SqlValue> args) {
  auto stmt = bindSqlite(db, sql, args);
  if (!stmt) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  // Any step result other than a row or done gives nullopt, and the rows read so far are dropped.
  for (int rc; (rc = sqlite3_step(stmt->get())) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) return std::nullopt;
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(stmt->get()); ++c) {
      // Every column is read as text, with NULL giving an empty string; the length from
      // column_bytes keeps embedded zero bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), c));
      row.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), c)));
    }
  }
  return rows;
}

std::int64_t firstInt(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> args) {
  const auto rows = sqliteRows(db, sql, args);
  // A failed query, no rows or an empty first row gives 0. A first value of "12" gives 12.
  if (!rows || rows->empty() || rows->front().empty()) return 0;
  return std::strtoll(rows->front().front().c_str(), nullptr, 10);
}

namespace {

// The database at path and whichever of its -wal and -shm exist, checked to be regular files
// before SQLite opens any of them without a timeout.
Status regularDatabaseFiles(const std::string& path) {
  // The main file must exist, while a missing -wal or -shm is skipped. Any other stat failure, or
  // a path that is not a regular file such as a directory, fails.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      if (errno == ENOENT && !suffix.empty()) continue;
      return unexpected(Error::fromErrno("open", file, errno));
    }
    if (!S_ISREG(st.st_mode)) return unexpected(Error(file + ": not a regular file", ErrorKind::invalid));
  }
  return {};
}

}  // namespace

Result<SqliteDB> snapshotSqlite(const std::string& source, const std::string& dest,
                                std::chrono::milliseconds busyTimeout) {
  if (Status s = regularDatabaseFiles(source); !s) return unexpected(s.error());
  auto from = openSqlite(source, SQLITE_OPEN_READONLY);
  if (!from) return from;
  // Only the source waits on locks; the destination is a new file.
  sqlite3_busy_timeout(from->get(), static_cast<int>(busyTimeout.count()));
  auto to = openSqlite(dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!to) return to;
  sqlite3_backup* backup = sqlite3_backup_init(to->get(), "main", from->get(), "main");
  if (!backup) return unexpected(sqliteError(to->get()));
  // Every page in one step: one read transaction, so one committed state. Copied in pieces,
  // a commit of another program between two would start the copy over.
  const int stepped = sqlite3_backup_step(backup, -1);
  // finish always runs to release the backup object; when both calls fail, the step's code is
  // reported.
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    const int rc = stepped != SQLITE_DONE ? stepped : finished;
    return unexpected(Error("sqlite: copy " + source + ": " + sqlite3_errstr(rc)));
  }
  return to;
}

sqliteTransaction::~sqliteTransaction() {
  // A transaction that was not committed, including one whose commit failed, is rolled back here.
  if (open_) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
}

Status sqliteTransaction::begin() {
  // "immediate" takes the write lock at begin, so a busy database waits or fails here, before any
  // statement has run.
  if (Status s = executeSqlite(db_, "begin immediate"); !s) return s;
  open_ = true;
  return {};
}

Status sqliteTransaction::commit() {
  if (Status s = executeSqlite(db_, "commit"); !s) return s;
  open_ = false;
  return {};
}

CodexDBCopy::CodexDBCopy(CodexDBCopy&& other) noexcept
    : folder_(std::move(other.folder_)), db_(std::move(other.db_)) {
  // The moved-from copy forgets the folder, so its destructor does not delete it.
  other.folder_.clear();
}

CodexDBCopy& CodexDBCopy::operator=(CodexDBCopy&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    db_ = std::move(other.db_);
    other.folder_.clear();
  }
  return *this;
}

CodexDBCopy::~CodexDBCopy() {
  release();
}

void CodexDBCopy::release() {
  // The handle goes first: SQLite may still write the copy's companions while closing.
  db_.reset();
  if (!folder_.empty()) (void)removeAll(folder_);
  folder_.clear();
}

Result<CodexDBCopy> openCodexDBCopy(const std::string& codexDir, const Host& host) {
  // The copy is made with POSIX calls, so its paths are POSIX paths whatever style the
  // store's texts are compared in.
  const PathStyle style = PathStyle::posix();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only access.
  std::string folder = style.join(host.tempDir(), "ferrylog-dbXXXXXX");
  if (!mkdtemp(folder.data())) return unexpected(Error::fromErrno("mkdtemp", folder, errno));
  // From here on the folder goes with the copy, whatever happens.
  CodexDBCopy copy(folder);
  const std::string name(kStateDBFile);
  auto db = snapshotSqlite(style.join(codexDir, name), style.join(folder, name), kStateDBBusyTimeout);
  if (!db) return unexpected(db.error());
  copy.db_ = std::move(*db);
  return copy;
}

Result<std::unordered_set<std::string>> codexThreadIds(const std::string& codexDir, const Host& host) {
  auto copy = openCodexDBCopy(codexDir, host);
  if (!copy) return unexpected(copy.error());
  // Stepping the copy holds no lock on the live database.
  auto stmt = prepareSqlite(copy->get(), "SELECT id FROM threads");
  if (!stmt) return unexpected(stmt.error());
  std::unordered_set<std::string> ids;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return ids;
    if (rc != SQLITE_ROW) return unexpected(Error(std::string("sqlite: ") + sqlite3_errmsg(copy->get())));
    // A NULL id is skipped.
    if (const auto* id = sqlite3_column_text(stmt->get(), 0)) {
      ids.emplace(reinterpret_cast<const char*>(id),
                  static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0)));
    }
  }
}

}  // namespace core
