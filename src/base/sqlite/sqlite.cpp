/*
 * Wraps SQLite handles and prepared statements in movable owners that hand failures back as
 * values. A Connection opens or borrows a handle and prepares Statements on it; a Statement is
 * bound, stepped, then read column by column, and a failed bind surfaces at the next step.
 * Statements from prepare_kept go back to a pool shared by the connection, its borrowers and the
 * statements themselves, so one may be released after the connection closed. Blob reads and writes
 * go past statements, straight to a row's value.
 */
#include "sqlite/sqlite.hpp"
#include "core/try.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pq::sql {

// The kept statements of one open handle, idle until taken again; each is
// found by its own text (sqlite3_sql). Once the handle closes, a statement
// given back is finalized.
struct KeptStatements {
  // Counts idle statements only: with 64 idle, the next one given back is finalized.
  static constexpr std::size_t kMost = 64;
  std::mutex mutex;
  bool open = true;
  std::vector<sqlite3_stmt*> idle;

  // The match is byte for byte, so other spacing or case misses. A match leaves the list, so two
  // users of one text never share a statement: the second gets null and prepares its own.
  sqlite3_stmt* take(std::string_view sql) {
    std::lock_guard lock(mutex);
    for (auto it = idle.begin(); it != idle.end(); ++it)
      if (const char* text = sqlite3_sql(*it); text && std::string_view(text) == sql) {
        sqlite3_stmt* stmt = *it;
        idle.erase(it);
        return stmt;
      }
    return nullptr;
  }
  // Reset ends the statement's run but keeps its bindings, hence the separate clearing. Both
  // happen before the lock, while the statement is still the caller's alone.
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    {
      std::lock_guard lock(mutex);
      if (open && idle.size() < kMost) {
        idle.push_back(stmt);
        return;
      }
    }
    sqlite3_finalize(stmt);
  }
  void close() {
    std::vector<sqlite3_stmt*> done;
    {
      std::lock_guard lock(mutex);
      // Set under the same lock as the swap: a statement given back concurrently either lands in
      // the list before it is emptied or sees the pool closed and is finalized.
      open = false;
      done.swap(idle);
    }
    for (sqlite3_stmt* stmt : done) sqlite3_finalize(stmt);
  }
};

Connection::~Connection() { close(); }
// The null left in the source turns its later close() into a no-op.
Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      owned_(o.owned_),
      borrowed_in_transaction_(o.borrowed_in_transaction_),
      kept_(std::move(o.kept_)) {}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    owned_ = o.owned_;
    borrowed_in_transaction_ = o.borrowed_in_transaction_;
    kept_ = std::move(o.kept_);
  }
  return *this;
}

// An owned handle loses its idle statements first; sqlite3_close_v2 then defers the real close
// until statements still in use are finalized. A borrowed handle stays open, but a transaction
// open now that was not open at borrowing is rolled back: borrow, exec BEGIN, drop without COMMIT,
// and the changes are undone.
void Connection::close() {
  if (!db_) return;
  sqlite3* db = std::exchange(db_, nullptr);
  auto kept = std::move(kept_);
  if (owned_) {
    if (kept) kept->close();
    sqlite3_close_v2(db);
  } else if (!borrowed_in_transaction_ && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// The raw handle is not kept alive by the borrower, so the owner must outlast it. The transaction
// state is noted now because close() compares against it.
Connection Connection::borrow() const {
  Connection c;
  c.db_ = db_;
  c.owned_ = false;
  c.borrowed_in_transaction_ = in_transaction();
  c.kept_ = kept_;
  return c;
}

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  // NOMUTEX leaves out the handle's own locking: two threads must not use one connection, or its
  // borrowers, at the same time.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A database file the program creates holds the user's data: the owner's
  // only. (Its journal and WAL files take the database file's mode.)
  const std::string name = path.native();
  if (mode != OpenMode::ReadOnly && !name.empty() && name != ":memory:" && !name.starts_with("file:")) {
    // O_EXCL limits this to new files: an existing one makes the call fail and keeps its mode.
    // Failure is ignored here, as sqlite3_open_v2 reports what really prevents opening.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied before that.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return err(text);
  }
  sqlite3_extended_result_codes(db, 0);
  Connection c;
  c.db_ = db;
  c.kept_ = std::make_shared<KeptStatements>();
  return c;
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string e = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return err(e);
  }
  return {};
}

// Compiles only the first statement in the text; the tail is not reported.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return err(error_text());
  return Statement(db_, stmt);
}

Result<Statement> Connection::prepare_kept(std::string_view sql) {
  if (!kept_) return prepare(sql);
  // give_back already reset it and cleared its bindings, so it starts like a fresh one.
  if (sqlite3_stmt* stmt = kept_->take(sql)) return Statement(db_, stmt, kept_);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return err(error_text());
  return Statement(db_, stmt, kept_);
}

void Connection::set_busy_timeout(int millis) { sqlite3_busy_timeout(db_, millis); }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Connection::error_text() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

namespace {

// One BLOB opened for reading or writing, closed when done.
class OpenBlob {
 public:
  OpenBlob(sqlite3* db, const char* table, const char* column, std::int64_t rowid, bool write) : db_(db) {
    // A constructor cannot return the failure, so each_piece reports it from rc_.
    rc_ = sqlite3_blob_open(db, "main", table, column, rowid, write ? 1 : 0, &blob_);
  }
  ~OpenBlob() {
    if (blob_) sqlite3_blob_close(blob_);
  }
  OpenBlob(const OpenBlob&) = delete;
  OpenBlob& operator=(const OpenBlob&) = delete;

  // Reads or writes SIZE bytes at AT from the start, a gigabyte at a time
  // at most (the interface counts in int).
  template <class Move>
  Status each_piece(char* at, std::size_t size, Move&& move) {
    if (rc_ != SQLITE_OK) return err(text());
    // Incremental writing cannot resize a value, so the row must already hold at least this many
    // bytes; bytes beyond them stay untouched. The check also keeps the casts to int below in
    // range.
    if (size > static_cast<std::size_t>(sqlite3_blob_bytes(blob_))) return err("the value is shorter");
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < size;) {
      // For 1500000000 bytes the pieces are 1073741824 at offset 0 and 426258176 at offset
      // 1073741824.
      const std::size_t piece = std::min(kPiece, size - done);
      rc_ = move(blob_, at + done, static_cast<int>(piece), static_cast<int>(done));
      if (rc_ != SQLITE_OK) return err(text());
      done += piece;
    }
    return {};
  }

 private:
  std::string text() const { return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_); }
  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

Status Connection::read_blob(const char* table, const char* column, std::int64_t rowid, char* to, std::size_t size) {
  OpenBlob blob(db_, table, column, rowid, false);
  return blob.each_piece(to, size,
                         [](sqlite3_blob* b, char* at, int n, int from) { return sqlite3_blob_read(b, at, n, from); });
}

Status Connection::write_blob(const char* table, const char* column, std::int64_t rowid, std::string_view text) {
  OpenBlob blob(db_, table, column, rowid, true);
  // The cast only fits the shared signature; sqlite3_blob_write does not modify the buffer.
  return blob.each_piece(const_cast<char*>(text.data()), text.size(),
                         [](sqlite3_blob* b, char* at, int n, int from) { return sqlite3_blob_write(b, at, n, from); });
}

Statement::~Statement() { release(); }
void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  // Holds the pool alive until the statement is back in it, even if the connection is gone.
  auto home = std::move(home_);
  if (!stmt) return;
  if (home)
    home->give_back(stmt);
  else
    sqlite3_finalize(stmt);
}
Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), bind_error_(o.bind_error_), home_(std::move(o.home_)) {}
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    bind_error_ = o.bind_error_;
    home_ = std::move(o.home_);
  }
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end after the call. Indexes start
  // at 1, and a view with a null data pointer binds NULL, not empty text.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The first error stays, so a chain of binds can be checked once at its end.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Status Statement::bind_status() const {
  if (bind_error_) return err(sqlite3_errstr(bind_error_));
  return {};
}

// True means a row is ready to read, false that the statement finished. After a failed bind the
// SQL is not run at all.
Result<bool> Statement::step() {
  if (!bind_error_) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return err(std::string(sqlite3_errmsg(db_)));
  }
  return err(std::string(sqlite3_errstr(bind_error_)));
}

// A single step completes a statement that yields no rows; a row, if one comes, is ignored.
Status Statement::run() {
  PQ_TRY_STATUS(step());
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Otherwise one failed bind would fail every later step too.
  bind_error_ = 0;
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Real:
      return "REAL";
    case ColumnType::Text:
      return "TEXT";
    case ColumnType::Blob:
      return "BLOB";
    case ColumnType::Null:
      break;
  }
  return "NULL";
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  // Must follow sqlite3_column_text, which may convert the value: the byte count is then that of
  // the converted text, and embedded zero bytes survive.
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}
// The view points into the statement's memory and ends with the next step, reset or release; use
// text() to keep the value.
std::string_view Statement::text_view(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}
std::optional<std::string> Statement::opt_text(int col) const {
  // Asked before the text is read, since a conversion leaves the column's reported type undefined.
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
std::optional<std::int64_t> Statement::opt_int64(int col) const {
  // Tells NULL apart from a stored 0, as int64() gives 0 for both.
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

}  // namespace pq::sql
