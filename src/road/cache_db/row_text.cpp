/*
 * Fetches a text column only after checking its storage class; the optional reader takes out NULL
 * first and leaves every other case to the strict one.
 */
#include "cache_db/row_text.hpp"
#include "core/try.hpp"

#include <fmt/format.h>

namespace pq::cache_db {

Result<std::string> column_text(const sql::Statement& row, int col) {
  const sql::ColumnType type = row.column_type(col);
  if (type != sql::ColumnType::Text)
    return err(fmt::format("column {} holds {} where TEXT is expected", col, sql::column_type_name(type)));
  return row.text(col);
}

Result<std::optional<std::string>> column_opt_text(const sql::Statement& row, int col) {
  // Empty text is still a value here, not none.
  if (row.column_type(col) == sql::ColumnType::Null) return std::optional<std::string>();
  PQ_TRY(auto text, column_text(row, col));
  return std::optional<std::string>(std::move(text));
}

}  // namespace pq::cache_db
