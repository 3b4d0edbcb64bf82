#pragma once
// A thin RAII layer over the SQLite C API: connections, prepared statements
// with bound parameters (never SQL built from data), and error texts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pq::sql {

enum class OpenMode { ReadWriteCreate, ReadOnly };

class Statement;
struct KeptStatements;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens with URI file names allowed and without SQLite's per-connection
  // mutex (a connection is used by one task at a time). The error is SQLite's text.
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadWriteCreate);

  // Runs a batch of statements without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // As prepare, for a statement of the program's own fixed text that runs
  // again and again (a row read or written once a title): once done with, it
  // is reset and kept prepared on this open handle (its borrowers included)
  // for the next call with the same text, instead of being compiled anew.
  Result<Statement> prepare_kept(std::string_view sql);
  void set_busy_timeout(int millis);
  bool in_transaction() const;  // autocommit is off
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  std::string error_text() const;
  // Reads the first SIZE bytes of the BLOB held by COLUMN of TABLE's row
  // ROWID (in the main database) into TO; writes TEXT over its start (a BLOB
  // is never made longer this way: it is made its whole size with zeroblob
  // first). TABLE and COLUMN are the program's own names.
  Status read_blob(const char* table, const char* column, std::int64_t rowid, char* to, std::size_t size);
  Status write_blob(const char* table, const char* column, std::int64_t rowid, std::string_view text);
  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();
  // The same open handle, not owned: closing or destroying the borrowed
  // connection leaves the handle open, but a transaction begun through it
  // and still open is rolled back, as closing an own connection would.
  Connection borrow() const;

 private:
  sqlite3* db_ = nullptr;
  bool owned_ = true;
  bool borrowed_in_transaction_ = false;  // a transaction was open when borrowed
  std::shared_ptr<KeptStatements> kept_;  // the handle's, shared with its borrowers
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// The storage class of a result column.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);  // "INTEGER", "REAL", ...

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<KeptStatements> home)
      : db_(db), stmt_(stmt), home_(std::move(home)) {}
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1 (?1, ?2, ...).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);

  // Steps once: true with a row, false when done; the error is SQLite's text.
  Result<bool> step();
  // Runs a statement that returns no rows.
  Status run();
  void reset();

  int column_count() const;
  ColumnType column_type(int col) const;
  bool is_null(int col) const;
  std::string text(int col) const;
  // The column's text without a copy: valid until the next step or reset.
  std::string_view text_view(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::int64_t int64(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  double real(int col) const;

 private:
  Status bind_status() const;
  void release();  // finalized, or reset and kept by its handle
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = 0;
  std::shared_ptr<KeptStatements> home_;  // set for a kept statement
};

}  // namespace pq::sql
