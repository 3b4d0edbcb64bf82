// The serve and the keep side: a serve answers the kept list while it is
// current (made at the count of changes the cache holds now, its images
// shown under the media folder's state now), else makes the answer; the
// keeping makes it at one count and keeps it when that count still holds.
#include <cstdint>
#include <optional>
#include <string_view>

#include "cache_db/owned_list/carried.hpp"
#include "cache_db/owned_list/made.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/owned_list/rows.hpp"
#include "core/large_pages.hpp"
#include "core/try.hpp"

namespace pq::cache_db {

using namespace owned_list;

namespace {

// Has the next change to the answers or their copies counted, whatever
// counted before; the count then.
Result<std::optional<std::int64_t>> count_next_change(sql::Connection& conn) {
  return in_write_transaction(conn, [&]() -> Result<std::optional<std::int64_t>> {
    if (auto st = conn.exec("UPDATE owned_game_answer_count SET next_counts = 1 WHERE id = 1"); !st.ok())
      return err("Failed to keep the library answer: " + st.error());
    return answer_changes(conn);
  });
}

// The kept answer's query: one row when it was made at the count of changes
// the cache holds now and under the images' ?1.
constexpr std::string_view kKeptAnswer =
    "SELECT s.games, length(s.answer) FROM owned_game_served AS s "
    "JOIN owned_game_answer_count AS c ON c.id = 1 AND c.count = s.changes "
    "WHERE s.id = 1 AND s.media_state = ?1 AND typeof(s.answer) = 'blob'";

// Whether the kept answer is one of the count the cache holds now and of
// STATE.
Result<bool> kept_answer_current(sql::Connection& conn, std::string_view state) {
  PQ_TRY_WITH(auto stmt, conn.prepare(kKeptAnswer), with_prefix("Failed to prepare library query: "));
  stmt.bind(1, state);
  return stmt.step();
}

// The kept answer, when it was made at the count of changes the cache
// holds now and under the images' STATE; read in one snapshot.
Result<std::optional<OwnedGamesAnswer>> read_kept_answer(sql::Connection& conn, std::string_view state) {
  auto read = [&]() -> Result<std::optional<OwnedGamesAnswer>> {
    PQ_TRY_WITH(auto stmt, conn.prepare(kKeptAnswer), with_prefix("Failed to prepare library query: "));
    stmt.bind(1, state);
    PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
    if (!row) return std::optional<OwnedGamesAnswer>();
    const std::int64_t games = stmt.int64(0);
    const std::int64_t size = stmt.int64(1);
    if (games < 0 || size < 2) return std::optional<OwnedGamesAnswer>();
    OwnedGamesAnswer answer;
    answer.games = static_cast<std::size_t>(games);
    answer.text.reserve(static_cast<std::size_t>(size));
    ask_for_large_pages(answer.text.data(), answer.text.capacity());
    answer.text.resize(static_cast<std::size_t>(size));
    if (auto st = conn.read_blob("owned_game_served", "answer", 1, answer.text.data(), answer.text.size()); !st.ok())
      return err("Failed to query library: " + st.error());
    return std::optional<OwnedGamesAnswer>(std::move(answer));
  };
  return conn.in_transaction() ? read() : in_one_snapshot(conn, read);
}

// Keeps ANSWER, made at the count CHANGES under the images' STATE, in place
// of the one kept before; false, nothing written, when the count has moved
// since.
Result<bool> keep_answer(sql::Connection& conn, std::int64_t changes, std::string_view state,
                         const OwnedGamesAnswer& answer) {
  return in_write_transaction(conn, [&]() -> Result<bool> {
    PQ_TRY(const auto now, answer_changes(conn));
    if (now != changes) return false;
    PQ_TRY_WITH(auto stmt,
                conn.prepare("INSERT OR REPLACE INTO owned_game_served(id, changes, media_state, games, answer) "
                             "VALUES (1, ?1, ?2, ?3, zeroblob(?4))"),
                with_prefix("Failed to keep the library answer: "));
    stmt.bind(1, changes).bind(2, state);
    stmt.bind(3, static_cast<std::int64_t>(answer.games)).bind(4, static_cast<std::int64_t>(answer.text.size()));
    if (auto st = stmt.run(); !st.ok()) return err("Failed to keep the library answer: " + st.error());
    if (auto st = conn.write_blob("owned_game_served", "answer", 1, answer.text); !st.ok())
      return err("Failed to keep the library answer: " + st.error());
    return true;
  });
}

}  // namespace

Result<OwnedGamesAnswer> carried_owned_games_answer(const LocalCache& cache, ImageTexts& images) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  return carried_answer(conn, images, false);
}

Result<OwnedGamesAnswer> owned_games_answer(const LocalCache& cache, ImageTexts& images, std::size_t long_list_bytes) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  // The answer kept when the list last settled, while nothing it was made
  // from has changed; one that does not read is made again.
  if (const auto state = images.state_now()) {
    auto kept = read_kept_answer(conn, *state);
    if (kept && *kept) return std::move(**kept);
  }
  return made_answer(cache, conn, images, long_list_bytes, nullptr);
}

Result<bool> keep_owned_games_answer(const LocalCache& cache, ImageTexts& images) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  if (conn.in_transaction()) return false;
  // Nothing to do while the one kept is current.
  if (const auto state = images.state_now()) {
    PQ_TRY(const bool current, kept_answer_current(conn, *state));
    if (current) return true;
  }
  // From here on the next change counts: the answers and copies read below
  // are those of this count only if it is still the count they are read at.
  PQ_TRY(const auto armed, count_next_change(conn));
  if (!armed) return false;
  std::optional<std::int64_t> changes;
  PQ_TRY(const auto answer, made_answer(cache, conn, images, kLongListBytes, &changes));
  if (changes != armed) return false;
  const auto state = images.state_shown();
  if (!state) return false;
  return keep_answer(conn, *changes, *state, answer);
}

}  // namespace pq::cache_db
