/*
 * Reads the owned list's rows through prepared statements and works out the order they are
 * answered in. Statement failures come back as error results with a library prefix, while a
 * missing row is an ordinary empty or zero value. The ordering works on times already gathered in
 * memory and touches no connection.
 */
#include "cache_db/owned_list/rows.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "core/try.hpp"

namespace pq::cache_db::owned_list {

Result<std::size_t> owned_rows_bound(sql::Connection& conn, std::string_view query) {
  PQ_TRY_WITH(auto stmt, conn.prepare(query), with_prefix("Failed to prepare library query: "));
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
  if (!row) return std::size_t{0};
  // A null maximum, as an empty table gives, becomes 0, and 100000 becomes 65536, so the result
  // sizes buffers and must not limit how many rows are read.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(stmt.opt_int64(0).value_or(0), 0, 1 << 16));
}

namespace {

// A row's stored list payload, which must be a text.
Result<std::string_view> row_payload(sql::Statement& stmt) {
  // The type is checked before the text is fetched, because SQLite would otherwise convert a
  // number to text silently.
  const sql::ColumnType type = stmt.column_type(0);
  if (type != sql::ColumnType::Text)
    return err(fmt::format("Failed to read library row: column 0 holds {} where TEXT is expected",
                           sql::column_type_name(type)));
  return stmt.text_view(0);
}

}  // namespace

Result<std::optional<std::string_view>> next_row_payload(sql::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return err("Failed to query library: " + row.error());
  if (!*row) return std::optional<std::string_view>{};
  PQ_TRY(auto payload, row_payload(stmt));
  return std::optional<std::string_view>{payload};
}

std::vector<std::size_t> newest_first_order(const TextPile& times, bool newest_first) {
  const std::size_t rows = times.size();
  std::vector<std::size_t> order(rows);
  // Times that never rise from row to row, equal ones included, are already in answer order.
  if (newest_first) {
    for (std::size_t i = 0; i < rows; ++i) order[i] = i;
    return order;
  }
  // The keys are views into TIMES, which must stay unchanged meanwhile.
  std::unordered_map<std::string_view, std::uint32_t> known;
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> time_of(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string_view time = times[i];
    // A run of equal times skips the hash lookup.
    if (i > 0 && time == times[i - 1]) {
      time_of[i] = time_of[i - 1];
      continue;
    }
    auto [at, added] = known.try_emplace(time, static_cast<std::uint32_t>(distinct.size()));
    if (added) distinct.push_back(time);
    time_of[i] = at->second;
  }
  std::vector<std::uint32_t> by_time(distinct.size());
  for (std::uint32_t t = 0; t < by_time.size(); ++t) by_time[t] = t;
  // Times compare as text, so their byte order must match their age.
  std::sort(by_time.begin(), by_time.end(),
            [&](std::uint32_t a, std::uint32_t b) { return distinct[a] > distinct[b]; });
  // Where each time's rows start in the order.
  std::vector<std::size_t> first(distinct.size() + 1, 0);
  for (const std::uint32_t t : time_of) ++first[t + 1];
  std::vector<std::size_t> starts(distinct.size());
  std::size_t at = 0;
  for (const std::uint32_t t : by_time) {
    starts[t] = at;
    at += first[t + 1];
  }
  // Walking rows upwards keeps equal times in row order: times A, B, A with B newer start B at 0
  // and A at 1, giving 1, 0, 2.
  for (std::size_t i = 0; i < rows; ++i) order[starts[time_of[i]]++] = i;
  return order;
}

Result<std::optional<std::int64_t>> answer_changes(sql::Connection& conn) {
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT count FROM owned_game_answer_count WHERE id = 1"),
              with_prefix("Failed to prepare library query: "));
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
  // A missing row and a null count both give none.
  if (!row) return std::optional<std::int64_t>();
  return stmt.opt_int64(0);
}

}  // namespace pq::cache_db::owned_list
