// The cached list as records: each stored list entry decoded, newest first.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/owned_list/rows.hpp"
#include "core/in_ranges.hpp"
#include "core/large_pages.hpp"
#include "core/text_pile.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"

namespace pq::cache_db {

namespace {

// A list decoded by a few threads gives each at least this many rows.
constexpr std::size_t kDecodedPerThread = 256;

// The rows' texts and times, each one after another in one text, in row id
// order. A row that does not read ends the list there (READ_FAILURE).
struct ListRows {
  TextPile payloads;
  TextPile times;
  bool newest_first = true;
  std::size_t bytes = 0;
  std::optional<std::string> read_failure;
};

ListRows read_list_rows(sql::Statement& stmt, std::size_t expected) {
  ListRows rows;
  for (;;) {
    auto next = owned_list::next_row_payload(stmt);
    if (!next) {
      rows.read_failure = next.error();
      break;
    }
    if (!*next) break;
    const auto payload = &**next;
    rows.bytes += payload->size();
    // They are all about as long.
    if (rows.payloads.empty())
      rows.payloads.reserve(expected, payload->size() * expected + payload->size() * expected / 4);
    rows.payloads.add(*payload);
    owned_list::keep_row_time(stmt, rows.times, rows.newest_first, expected);
  }
  return rows;
}

// Each text decoded into its place in OUT, a long list by a few threads, each
// its range of rows; the first row that did not decode fails.
Status decode_list_rows(const TextPile& payloads, std::vector<records::OwnedGameShort>& out) {
  out.reserve(payloads.size());
  ask_for_large_pages_in(out);
  out.resize(payloads.size());
  const unsigned ranges = range_count(out.size(), kDecodedPerThread);
  // Each range's first row that did not decode, and why.
  std::vector<std::pair<std::size_t, std::string>> failures(ranges, {out.size(), std::string()});
  in_ranges(out.size(), ranges, [&](unsigned range, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
      if (auto st = json::read_text(payloads[i], out[i]); !st.ok()) {
        failures[range] = {i, "Corrupt list_payload: " + st.error()};
        return;
      }
  });
  for (auto& [row, failure] : failures)
    if (row < out.size()) return err(std::move(failure));
  return {};
}

// Newest first by TIMES; rows of one time keep their row id order.
void put_newest_first(std::vector<records::OwnedGameShort>& out, const TextPile& times) {
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  // The records move into their places in the list itself, one cycle of
  // the order at a time: no second list of thousands of records.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    records::OwnedGameShort held = std::move(out[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = order[at];
      order[at] = at;
      if (from == start) {
        out[at] = std::move(held);
        break;
      }
      out[at] = std::move(out[from]);
      at = from;
    }
  }
}

}  // namespace

ImageTexts::CopyShown ImageTexts::copy_shown(std::string_view reference, std::string_view, std::string& out) {
  std::string text;
  if (!shown(reference, text)) return {};
  json::append_quoted(out, text);
  return {CopyShown::Kind::Written, {}, 0};
}

Result<std::vector<records::OwnedGameShort>> load_owned_games_list(const LocalCache& cache,
                                                                   std::size_t* payload_bytes) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  // One pass in row id order, no sort: each payload is decoded straight from
  // SQLite's text into its place in the list. The newest-first order is then
  // made from the times kept beside, when they are not in it already (one
  // replace gives every row the same time).
  PQ_TRY(const std::size_t expected, owned_list::owned_rows_bound(conn));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT list_payload, updated_at FROM owned_game ORDER BY rowid"),
              with_prefix("Failed to prepare library query: "));
  ListRows rows = read_list_rows(stmt, expected);
  std::vector<records::OwnedGameShort> out;
  // Rows before a row that does not read that do not decode fail first, as
  // they come first.
  PQ_TRY_STATUS(decode_list_rows(rows.payloads, out));
  if (rows.read_failure) return err(std::move(*rows.read_failure));
  if (!rows.newest_first) put_newest_first(out, rows.times);
  if (payload_bytes) *payload_bytes = rows.bytes;
  return out;
}

}  // namespace pq::cache_db
