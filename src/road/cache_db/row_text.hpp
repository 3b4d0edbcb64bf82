#pragma once
// Reading text columns of the cache's rows: a column that holds another
// storage class is an error, not an empty text.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db {

// "column {n} holds {CLASS} where TEXT is expected" for anything but text.
Result<std::string> column_text(const sql::Statement& row, int col);
// As column_text, with NULL read as none.
Result<std::optional<std::string>> column_opt_text(const sql::Statement& row, int col);

}  // namespace pq::cache_db
