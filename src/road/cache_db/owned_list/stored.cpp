/*
 * Reads the stored library answers and the image copies kept beside them out of SQLite, then joins
 * the two in memory by row id. Either read can take the change count in the same snapshot as its
 * rows, so that the counts of two separate reads can be compared. An entry holds pointers into the
 * text blocks and into the copies, so both have to outlive its use. When show_carried_copies is
 * wanted it runs before take_carried_copies, which hands its results on to the entries.
 */
#include "cache_db/owned_list/stored.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "cache_db/owned_list/rows.hpp"
#include "cache_db/owned_list/stored_form.hpp"
#include "core/try.hpp"

namespace pq::cache_db::owned_list {

// Goes from marker to marker and records each image as offsets from the start of the text. With an
// opening byte at 5 and its closing byte at 9, begin is 5 and end is 10, and the quoted string is
// the three bytes between. ENTRY must come in with no images counted; after a false return its
// image fields may be partly filled.
bool find_stored_images(StoredEntry& entry) {
  const char* const text = entry.text;
  const char* const end = text + entry.size;
  const char* at = text;
  while (const void* found = std::memchr(at, kStoredImageOpen, static_cast<std::size_t>(end - at))) {
    const char* open = static_cast<const char*>(found);
    const void* closed = std::memchr(open + 1, kStoredImageClose, static_cast<std::size_t>(end - open - 1));
    // Tested before the arrays are written, since they hold two images: a third one refuses the
    // entry.
    if (!closed || entry.images == 2) return false;
    const char* close = static_cast<const char*>(closed);
    // A JSON string between them.
    if (close - open < 3 || open[1] != '"' || close[-1] != '"') return false;
    entry.begin[entry.images] = static_cast<std::uint32_t>(open - text);
    entry.end[entry.images] = static_cast<std::uint32_t>(close + 1 - text);
    ++entry.images;
    at = close + 1;
  }
  // The offsets were narrowed to 32 bits above, so a text too long for them is refused here.
  return entry.size < std::numeric_limits<std::uint32_t>::max();
}

namespace {

// READ's result; with COUNTED, read with the change count (into CHANGES) in
// one snapshot of its own when CONN is not inside a transaction. CHANGES is
// none otherwise.
template <class Read>
auto read_with_changes(sql::Connection& conn, bool counted, std::optional<std::int64_t>& changes, Read&& read)
    -> decltype(read()) {
  changes.reset();
  if (!counted || conn.in_transaction()) return read();
  return in_one_snapshot(conn, [&] {
    // A count that cannot be read leaves CHANGES none; the rows are still read.
    if (auto count = answer_changes(conn)) changes = *count;
    return read();
  });
}

Result<std::optional<StoredAnswers>> read_stored_answers_rows(sql::Connection& conn, std::size_t expected,
                                                              std::size_t long_list_bytes) {
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT payload, updated_at, rowid FROM owned_game_answer ORDER BY rowid"),
              with_prefix("Failed to prepare library query: "));
  StoredAnswers stored;
  stored.entries.reserve(expected);
  stored.rowids.reserve(expected);
  for (;;) {
    auto row = stmt.step();
    if (!row) return err("Failed to query library: " + row.error());
    if (!*row) break;
    // One row without text, such as a NULL payload, gives up the whole list rather than returning
    // a shorter one.
    if (stmt.column_type(0) != sql::ColumnType::Text) return std::optional<StoredAnswers>();
    const std::string_view payload = stmt.text_view(0);
    // Judged once, at the first row: 2,000 bytes there and 1,000 expected entries weigh as
    // 2,000,000 bytes against the limit.
    if (stored.entries.empty()) stored.long_list = payload.size() * expected > long_list_bytes;
    if (stored.blocks.empty() || stored.blocks.back().room() < payload.size()) {
      using Kind = TextBlock::Kind;
      // A short list's texts of a few megabytes in one block when its
      // entries are about as long as the first (the next, if any, as much
      // again).
      const std::size_t whole = payload.size() * expected + payload.size() * expected / 8;
      const Kind kind = stored.long_list ? Kind::Mapped : whole >= 2 * kLargePageBytes ? Kind::Large : Kind::Kept;
      const std::size_t room = kind == Kind::Large ? whole : kStoredBlockBytes;
      // A payload longer than the chosen room gets a block of its own size. Growing the vector
      // moves the TextBlock objects but not the memory they own, so text pointers already handed
      // out stay valid.
      stored.blocks.emplace_back(std::max(room, payload.size()), kind);
    }
    StoredEntry& entry = stored.entries.emplace_back();
    // Copied at once, because the statement's view lasts only until its next step.
    entry.text = stored.blocks.back().add(payload);
    entry.size = payload.size();
    entry.block = static_cast<std::uint32_t>(stored.blocks.size() - 1);
    if (!find_stored_images(entry)) return std::optional<StoredAnswers>();
    stored.rowids.push_back(stmt.int64(2));
    keep_row_time(stmt, stored.times, stored.newest_first, expected);
  }
  return std::optional<StoredAnswers>(std::move(stored));
}

Result<CarriedCopies> read_carried_copies_rows(sql::Connection& conn, std::size_t expected) {
  PQ_TRY_WITH(auto stmt,
              conn.prepare("SELECT answer_rowid, first_reference, first_copy, second_reference, second_copy "
                           "FROM owned_game_answer_copy ORDER BY answer_rowid"),
              with_prefix("Failed to prepare library query: "));
  CarriedCopies copies;
  copies.rowids.reserve(expected);
  copies.null.reserve(CarriedCopies::kTexts * expected);
  for (;;) {
    auto row = stmt.step();
    if (!row) return err("Failed to query library: " + row.error());
    if (!*row) break;
    copies.rowids.push_back(stmt.int64(0));
    // Column 0 is the row id, so column AT becomes text AT - 1 of the row. A NULL column still
    // adds an item to both lists, which keeps the index 4 * row + at right.
    for (int at = 1; at <= static_cast<int>(CarriedCopies::kTexts); ++at) {
      // A NULL column reads as no text at all.
      const std::string_view text = stmt.text_view(at);
      if (copies.texts.empty())
        copies.texts.reserve(CarriedCopies::kTexts * expected, 96 * CarriedCopies::kTexts * expected);
      copies.texts.add(text);
      // The null pointer tells a NULL column from an empty string, as both have length zero.
      copies.null.push_back(text.data() == nullptr);
    }
  }
  return copies;
}

}  // namespace

Result<std::optional<StoredAnswers>> read_stored_answers(sql::Connection& conn, std::size_t expected,
                                                         std::size_t long_list_bytes, bool counted) {
  std::optional<std::int64_t> changes;
  auto stored = read_with_changes(conn, counted, changes,
                                  [&] { return read_stored_answers_rows(conn, expected, long_list_bytes); });
  if (stored && *stored) (*stored)->changes = changes;
  return stored;
}

Result<CarriedCopies> read_carried_copies(sql::Connection& conn, std::size_t expected, bool counted) {
  std::optional<std::int64_t> changes;
  auto copies = read_with_changes(conn, counted, changes, [&] { return read_carried_copies_rows(conn, expected); });
  if (copies) copies->changes = changes;
  return copies;
}

void show_carried_copies(CarriedCopies& copies, ImageTexts& images) {
  // Leaving here keeps SHOWN empty, which take_carried_copies reads as nothing shown yet.
  if (!images.ready_for_threads()) return;
  const std::size_t rows = copies.rowids.size();
  // Two slots a row: the second image of row 3 is slot 7, made from texts 14 and 15. A skipped
  // image keeps its default slot.
  copies.shown.assign(2 * rows, ShownCopy{});
  for (std::size_t row = 0; row < rows; ++row) {
    for (unsigned m = 0; m < 2; ++m) {
      if (copies.is_null(row, 2 * m) || copies.is_null(row, 2 * m + 1)) continue;
      ShownCopy& shown = copies.shown[2 * row + m];
      // SIDE may move as it grows, so each piece is kept as an offset and a size, not as a
      // pointer.
      const std::size_t from = copies.side.size();
      shown.how = images.copy_shown(copies.text(row, 2 * m), copies.text(row, 2 * m + 1), copies.side);
      shown.from = static_cast<std::uint32_t>(from);
      shown.size = static_cast<std::uint32_t>(copies.side.size() - from);
    }
  }
}

// Merges two lists that must both ascend by row id: AT only moves forward, so one pass serves the
// whole list.
std::size_t take_carried_copies(StoredAnswers& stored, const CarriedCopies& copies) {
  std::size_t unknown = 0;
  std::size_t at = 0;
  std::string unescaped;
  for (std::size_t e = 0; e < stored.entries.size(); ++e) {
    StoredEntry& entry = stored.entries[e];
    const std::int64_t rowid = stored.rowids[e];
    while (at < copies.rowids.size() && copies.rowids[at] < rowid) ++at;
    const bool carried = at < copies.rowids.size() && copies.rowids[at] == rowid;
    for (unsigned m = 0; carried && m < entry.images; ++m) {
      if (copies.is_null(at, 2 * m)) continue;
      const std::string_view quoted(entry.text + entry.begin[m] + 1, entry.end[m] - entry.begin[m] - 2);
      // A reference that differs from the one in the text leaves the image unknown. The view may
      // lie in UNESCAPED, so it is compared before the next call reuses that buffer.
      if (copies.text(at, 2 * m) != stored_reference(quoted, unescaped)) continue;
      entry.known[m] = true;
      // Known with no copy: nothing is registered for this reference, and the image is not counted
      // as unknown.
      if (copies.is_null(at, 2 * m + 1)) continue;
      const std::string_view copy = copies.text(at, 2 * m + 1);
      entry.copy[m] = copy.data();
      entry.copy_size[m] = static_cast<std::uint32_t>(copy.size());
      if (copies.shown.empty()) continue;
      const ShownCopy& shown = copies.shown[2 * at + m];
      entry.shown[m] = shown_from_copy(shown.how, copy, quoted, copies.side.data() + shown.from, 0, shown.size);
      entry.ready[m] = true;
    }
    for (unsigned m = 0; m < entry.images; ++m) unknown += entry.known[m] ? 0 : 1;
  }
  return unknown;
}

}  // namespace pq::cache_db::owned_list
