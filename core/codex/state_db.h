// The Codex state database (state_5.sqlite): SQLite handles that release themselves, and the
// private copy that reading goes through, so that what is read is never the live database of a
// running Codex, which only the copy's one read transaction touches.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"

namespace core {

inline constexpr std::string_view kStateDBFile = "state_5.sqlite";

struct sqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct sqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteDB = std::unique_ptr<sqlite3, sqliteCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, sqliteFinalizer>;

// Opens an existing database file with flags (SQLITE_OPEN_READWRITE and the like); the
// handle is released on failure too.
Result<SqliteDB> openSqlite(const std::string& path, int flags);
// The prepared statement, or SQLite's message (the statement's table or column missing).
Result<SqliteStmt> prepareSqlite(sqlite3* db, std::string_view sql);

// A value bound to a statement's parameter: text, integer or NULL.
using SqlValue = std::variant<std::string, std::int64_t, std::monostate>;

// The prepared statement with args bound in order (?1, ?2, ...), or SQLite's message.
Result<SqliteStmt> bindSqlite(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> args = {});
// Runs a statement that returns no rows; SQLite's message when it fails.
Status executeSqlite(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> args = {});
// Every row's columns as text (NULL as ""); nothing when the query cannot run (an older
// database without the table).
std::optional<std::vector<std::vector<std::string>>> sqliteRows(sqlite3* db, std::string_view sql,
                                                                std::initializer_list<SqlValue> args = {});
// The first column of the first row as an integer; 0 when there is none or the query fails.
std::int64_t firstInt(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> args = {});

// One write transaction on the live database, rolled back unless committed.
class sqliteTransaction {
 public:
  explicit sqliteTransaction(sqlite3* db) : db_(db) {}
  ~sqliteTransaction();
  sqliteTransaction(const sqliteTransaction&) = delete;
  sqliteTransaction& operator=(const sqliteTransaction&) = delete;
  // Takes the write lock now, waiting up to the busy timeout for another writer.
  Status begin();
  Status commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

// How long reading the live database waits for a lock another program holds.
inline constexpr std::chrono::milliseconds kStateDBBusyTimeout = std::chrono::seconds(10);

// Copies the database at source into a new database file at dest as one state that was
// committed: SQLite's online backup, in a single read transaction of source, reads the file and
// its write-ahead log together, so that no commit or checkpoint of another program tears the
// copy (as copying the file and its -wal one after the other can). source is opened read-only
// and waits up to busyTimeout for a lock; the copy is whole in its one file, with no -wal
// beside it. Returns the copy open for reading and writing. A missing source is an error of kind not_found; a source or
// an existing -wal or -shm beside it that is not a regular file (a pipe would hold the open for
// ever) is one of kind invalid, "<path>: not a regular file"; otherwise SQLite's error.
Result<SqliteDB> snapshotSqlite(const std::string& source, const std::string& dest,
                                std::chrono::milliseconds busyTimeout);

// An open private copy of state_5.sqlite (snapshotSqlite), in a folder of its own; going out of
// scope closes the database and removes the folder with everything in it.
class CodexDBCopy {
 public:
  CodexDBCopy(CodexDBCopy&& other) noexcept;
  CodexDBCopy& operator=(CodexDBCopy&& other) noexcept;
  CodexDBCopy(const CodexDBCopy&) = delete;
  CodexDBCopy& operator=(const CodexDBCopy&) = delete;
  ~CodexDBCopy();

  sqlite3* get() const { return db_.get(); }
  const std::string& folder() const { return folder_; }

 private:
  friend Result<CodexDBCopy> openCodexDBCopy(const std::string& codexDir, const Host& host);
  explicit CodexDBCopy(std::string folder) : folder_(std::move(folder)) {}
  void release();

  std::string folder_;
  SqliteDB db_;
};

// Copies state_5.sqlite of codexDir (snapshotSqlite, waiting up to kStateDBBusyTimeout) into a
// fresh folder "ferrylog-db" + random suffix under the host's temporary folder and opens the
// copy. A missing state_5.sqlite or a failed copy is snapshotSqlite's error, and leaves no
// folder behind.
Result<CodexDBCopy> openCodexDBCopy(const std::string& codexDir, const Host& host);

// The id of every row of codexDir's threads table, read through a private copy
// (openCodexDBCopy) that is removed before returning; the live database is never opened. The
// copy's error, or SQLite's when the table cannot be read.
Result<std::unordered_set<std::string>> codexThreadIds(const std::string& codexDir, const Host& host);

}  // namespace core
