#pragma once
// The serve side's reading of the rows: how many there may be, each row's
// text and time, the answer's order, the count of changes, and the
// transactions the reads and the keeping take.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/owned_list/stored_form.hpp"
#include "core/result.hpp"
#include "core/text_pile.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db::owned_list {

// How many rows the owned list may hold, to size what is read into. Row ids
// are distinct and, as this cache writes them, positive: the largest bounds
// the row count at the cost of one step down the tree.
Result<std::size_t> owned_rows_bound(sql::Connection& conn,
                                     std::string_view query = "SELECT max(rowid) FROM owned_game");

// The next row's payload; none past the last row.
Result<std::optional<std::string_view>> next_row_payload(sql::Statement& stmt);

// Keeps the row's time beside the others, and whether they still come
// newest first.
template <class Times>
void keep_row_time(sql::Statement& stmt, Times& times, bool& newest_first, std::size_t expected) {
  const std::string_view time = stmt.text_view(1);
  if (!times.empty() && time > times.back()) newest_first = false;
  if (times.empty()) times.reserve(expected, time.size() * std::max<std::size_t>(expected, 1));
  times.add(time);
}

// The rows' order in the answer: newest first by TIMES, rows of one time
// in row id order. A list holds few times next to its rows (a replace gives
// every row the same one, each later change of a row its own): the rows are
// counted by time, the times ordered, and the rows dealt out in that order.
std::vector<std::size_t> newest_first_order(const TextPile& times, bool newest_first);

// The count of changes to the stored answers and their copies.
Result<std::optional<std::int64_t>> answer_changes(sql::Connection& conn);

// READ's result, read in a snapshot of its own (CONN is not inside a
// transaction).
template <class Read>
auto in_one_snapshot(sql::Connection& conn, Read&& read) -> decltype(read()) {
  if (auto st = conn.exec("BEGIN"); !st.ok()) return err("Failed to query library: " + st.error());
  auto result = read();
  // Only read in it: its end cannot lose anything.
  (void)conn.exec("COMMIT");
  return result;
}

// WRITE's result, written in an immediate transaction of its own: undone
// when it fails, committed when it does not.
template <class Write>
auto in_write_transaction(sql::Connection& conn, Write&& write) -> decltype(write()) {
  if (auto st = conn.exec("BEGIN IMMEDIATE"); !st.ok()) return err("Failed to keep the library answer: " + st.error());
  auto result = write();
  if (!result) return err(rolled_back(conn, err(result.error())).error());
  if (auto st = commit_transaction(conn); !st.ok()) return err("Failed to keep the library answer: " + st.error());
  return result;
}

}  // namespace pq::cache_db::owned_list
