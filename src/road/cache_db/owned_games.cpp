#include "cache_db/owned_games.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cache_db/row_text.hpp"
#include "core/clock.hpp"
#include "core/text_pile.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/transcode.hpp"
#include "json/value.hpp"

namespace pq::cache_db {

namespace {

std::string now_text() { return cache_timestamp(SystemClock::instance().now_utc()); }

// A failed step inside the library replace: the whole transaction is undone.
Status rolled_back(sql::Connection& conn, Status failure) {
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return failure;
}

struct DetailSnapshot {
  std::string id;
  std::string payload;
  std::optional<std::string> synced_at;
};

Status replace_in_transaction(sql::Connection& conn, const std::vector<records::OwnedGameShort>& list,
                              const std::string& now) {
  std::vector<DetailSnapshot> details;
  {
    PQ_TRY_WITH(
        auto stmt,
        conn.prepare("SELECT id, detail_payload, detail_synced_at FROM owned_game WHERE detail_payload IS NOT NULL"),
        with_prefix("Failed to prepare detail snapshot: "));
    for (;;) {
      PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query details: "));
      if (!row) break;
      PQ_TRY_WITH(auto id, column_text(stmt, 0), with_prefix("Failed to read detail row: "));
      PQ_TRY_WITH(auto payload, column_text(stmt, 1), with_prefix("Failed to read detail row: "));
      PQ_TRY_WITH(auto synced, column_opt_text(stmt, 2), with_prefix("Failed to read detail row: "));
      details.push_back({std::move(id), std::move(payload), std::move(synced)});
    }
  }

  // The first snapshot of each id is the one that is kept.
  std::unordered_map<std::string_view, std::size_t> first_detail;
  for (std::size_t i = 0; i < details.size(); ++i) first_detail.emplace(details[i].id, i);

  if (auto st = conn.exec("DELETE FROM owned_game"); !st.ok()) return err("Failed to clear owned_game: " + st.error());

  std::vector<std::string> game_ids;
  game_ids.reserve(list.size());
  for (const auto& entry : list) game_ids.push_back(owned_entry_game_id(entry));
  if (game_ids.empty()) {
    if (auto st = conn.exec("DELETE FROM game_mods_cache"); !st.ok())
      return err("Failed to clear mods cache: " + st.error());
  } else {
    // The ids travel as one bound JSON array, so a library of any size fits
    // in one statement (one placeholder per id would hit SQLite's limit).
    PQ_TRY_WITH(auto stmt,
                conn.prepare("DELETE FROM game_mods_cache WHERE game_id NOT IN (SELECT value FROM json_each(?1))"),
                with_prefix("Failed to prune mods cache: "));
    stmt.bind(1, json::to_text(game_ids));
    if (auto st = stmt.run(); !st.ok()) return err("Failed to prune mods cache: " + st.error());
  }

  PQ_TRY_WITH(
      auto insert,
      conn.prepare("INSERT INTO owned_game(id, game_id, list_payload, detail_payload, detail_synced_at, updated_at) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
      with_prefix("Failed to insert owned_game: "));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& entry = list[i];
    std::string id = entry.id.to_string();
    PQ_TRY(auto payload, owned_game_list_payload(entry));
    auto found = first_detail.find(id);
    const DetailSnapshot* kept = found == first_detail.end() ? nullptr : &details[found->second];
    insert.reset();
    insert.bind(1, id).bind(2, game_ids[i]).bind(3, payload);
    if (kept)
      insert.bind(4, kept->payload).bind(5, kept->synced_at);
    else
      insert.bind_null(4).bind_null(5);
    insert.bind(6, now);
    if (auto st = insert.run(); !st.ok()) return err("Failed to insert owned_game: " + st.error());
  }

  PQ_TRY_STATUS(write_sync_meta(conn, "library_synced_at", now));
  if (auto st = commit_transaction(conn); !st.ok()) return err("Failed to commit library replace: " + st.error());
  return {};
}

// How many rows the owned list may hold, to size what is read into. Row ids
// are distinct and, as this cache writes them, positive: the largest bounds
// the row count at the cost of one step down the tree.
Result<std::size_t> owned_rows_bound(sql::Connection& conn) {
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT max(rowid) FROM owned_game"),
              with_prefix("Failed to prepare library query: "));
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
  if (!row) return std::size_t{0};
  return static_cast<std::size_t>(std::clamp<std::int64_t>(stmt.opt_int64(0).value_or(0), 0, 1 << 16));
}

// A row's stored list payload, which must be a text.
Result<std::string_view> row_payload(sql::Statement& stmt) {
  const sql::ColumnType type = stmt.column_type(0);
  if (type != sql::ColumnType::Text)
    return err(fmt::format("Failed to read library row: column 0 holds {} where TEXT is expected",
                           sql::column_type_name(type)));
  return stmt.text_view(0);
}

}  // namespace

std::string owned_entry_game_id(const records::OwnedGameShort& entry) {
  return entry.game_id ? entry.game_id->to_string() : entry.game.id.to_string();
}

Result<std::string> owned_game_list_payload(const records::OwnedGameShort& entry) {
  return json::try_to_text(records::owned_game_short_cache_value(entry));
}

Result<std::vector<records::OwnedGameShort>> load_owned_games_list(const LocalCache& cache,
                                                                   std::size_t* payload_bytes) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  // One pass in row id order, no sort: each payload is decoded straight from
  // SQLite's text into its place in the list. The newest-first order is then
  // made from the times kept beside, when they are not in it already (one
  // replace gives every row the same time).
  PQ_TRY(const std::size_t expected, owned_rows_bound(conn));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT list_payload, updated_at FROM owned_game ORDER BY rowid"),
              with_prefix("Failed to prepare library query: "));
  std::vector<records::OwnedGameShort> out;
  out.reserve(expected);
  // The rows' times, one after another in one text.
  TextPile times;
  bool newest_first = true;
  std::size_t bytes = 0;
  for (;;) {
    PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
    if (!row) break;
    PQ_TRY(const std::string_view payload, row_payload(stmt));
    bytes += payload.size();
    if (auto st = json::read_text(payload, out.emplace_back()); !st.ok())
      return err("Corrupt list_payload: " + st.error());
    const std::string_view time = stmt.text_view(1);
    if (!times.empty() && time > times.back()) newest_first = false;
    // They are all about as long.
    if (times.empty()) times.reserve(expected, time.size() * std::max<std::size_t>(expected, 1));
    times.add(time);
  }
  if (!newest_first) {
    // Newest first; rows of one time keep their row id order.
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
  if (payload_bytes) *payload_bytes = bytes;
  return out;
}

namespace {

// Asks the kernel to back the reserved space of TEXT with large pages: a text
// of megabytes written once then faults in a few large pages instead of
// thousands of small ones.
void ask_for_large_pages(std::string& text) {
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + kLarge - 1) & ~(kLarge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kLarge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Puts the entries of ANSWER ('[', the entries at PIECES joined by commas,
// ']') newest first by their TIMES; entries of one time keep their order.
// The entries of the oldest time (all of them but a few, as a cache is
// usually written: a replace gives every row one time) stay in the text
// and move up behind the others, which alone are copied out and back.
void put_newest_first(std::string& answer, const std::vector<std::pair<std::size_t, std::size_t>>& pieces,
                      const TextPile& times) {
  std::string_view oldest = times[0];
  for (std::size_t i = 1; i < times.size(); ++i) oldest = std::min(oldest, times[i]);
  std::vector<std::size_t> newer;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (times[i] != oldest) newer.push_back(i);
  std::stable_sort(newer.begin(), newer.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  std::string front;
  for (std::size_t i : newer) {
    if (!front.empty()) front += ',';
    front.append(answer, pieces[i].first, pieces[i].second - pieces[i].first);
  }
  // The oldest entries, last one first, to the end of the text ("]" stays).
  std::size_t at = answer.size() - 1;
  bool first = true;
  for (std::size_t i = pieces.size(); i-- > 0;) {
    if (times[i] != oldest) continue;
    if (!first) answer[--at] = ',';
    first = false;
    const auto [begin, end] = pieces[i];
    at -= end - begin;
    std::memmove(answer.data() + at, answer.data() + begin, end - begin);
  }
  // What is left in front is the newer entries' place, and a comma.
  std::memcpy(answer.data() + 1, front.data(), front.size());
  if (!first) answer[1 + front.size()] = ',';
}

// The main image and icon of each entry's own game (the game record one
// level down), shown as the images say.
struct ShowListImages {
  ImageTexts& images;
  std::string text;

  bool show(std::string_view reference, std::string& out) {
    text.clear();
    if (!images.shown(reference, text)) return false;
    json::append_quoted(out, text);
    return true;
  }
  bool rewrite(std::string records::Game::*member, int level, std::string_view reference, std::string& out) {
    return level == 1 && member == &records::Game::main_image && show(reference, out);
  }
  bool rewrite(std::optional<std::string> records::Game::*member, int level, std::string_view reference,
               std::string& out) {
    return level == 1 && member == &records::Game::icon && show(reference, out);
  }
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }

  // The same for a decoded entry.
  void show_in(records::OwnedGameShort& entry) {
    if (images.shown(entry.game.main_image, text)) entry.game.main_image = text;
    if (entry.game.icon && images.shown(*entry.game.icon, text)) entry.game.icon = text;
  }
};

}  // namespace

Result<OwnedGamesAnswer> owned_games_answer(const LocalCache& cache, ImageTexts& images) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  // Rows in row id order, each carried over into the answer as it comes; the
  // newest-first order is made afterwards from the times kept beside, when
  // they are not in it already.
  PQ_TRY(const std::size_t expected, owned_rows_bound(conn));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT list_payload, updated_at FROM owned_game ORDER BY rowid"),
              with_prefix("Failed to prepare library query: "));
  OwnedGamesAnswer answer;
  std::string& out = answer.text;
  out += '[';
  // Where each entry's text lies in OUT.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  pieces.reserve(expected);
  TextPile times;
  bool newest_first = true;
  images.expect(expected * 2);
  ShowListImages shown{images, {}};
  json::Transcoder transcoder;
  for (;;) {
    PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
    if (!row) break;
    PQ_TRY(const std::string_view payload, row_payload(stmt));
    if (!pieces.empty()) out += ',';
    const std::size_t begin = out.size();
    if (!transcoder.transcode<records::OwnedGameShort>(payload, out, shown)) {
      records::OwnedGameShort entry;
      if (auto st = json::read_text(payload, entry); !st.ok()) return err("Corrupt list_payload: " + st.error());
      shown.show_in(entry);
      json::Writer w(out);
      json::write(w, entry);
    }
    pieces.emplace_back(begin, out.size());
    // The entries are all about as long as the first.
    if (pieces.size() == 1 && expected > 1) {
      out.reserve(out.size() * expected + out.size() * expected / 4 + 2);
      ask_for_large_pages(out);
    }
    const std::string_view time = stmt.text_view(1);
    if (!times.empty() && time > times.back()) newest_first = false;
    if (times.empty()) times.reserve(expected, time.size() * std::max<std::size_t>(expected, 1));
    times.add(time);
  }
  out += ']';
  answer.games = pieces.size();
  if (!newest_first) put_newest_first(out, pieces, times);
  return answer;
}

Status replace_owned_games(const LocalCache& cache, const std::vector<records::OwnedGameShort>& list) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  if (auto st = conn.exec("BEGIN IMMEDIATE"); !st.ok()) return err("Failed to begin library replace: " + st.error());
  const std::string now = now_text();
  Status st = replace_in_transaction(conn, list, now);
  if (!st.ok()) return rolled_back(conn, std::move(st));
  return {};
}

Result<std::optional<StoredOwnedGameDetail>> load_owned_game_detail(const LocalCache& cache,
                                                                    std::string_view owned_game_id) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT detail_payload, detail_synced_at FROM owned_game WHERE id = ?1"),
              with_prefix("Failed to read game detail: "));
  stmt.bind(1, owned_game_id);
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read game detail: "));
  if (!row) return std::optional<StoredOwnedGameDetail>();
  PQ_TRY_WITH(auto payload, column_opt_text(stmt, 0), with_prefix("Failed to read game detail: "));
  PQ_TRY_WITH(auto synced, column_opt_text(stmt, 1), with_prefix("Failed to read game detail: "));
  if (!payload) return std::optional<StoredOwnedGameDetail>();
  PQ_TRY_WITH(auto game, json::from_text<records::OwnedGame>(*payload), with_prefix("Corrupt detail_payload: "));
  return std::optional<StoredOwnedGameDetail>(StoredOwnedGameDetail{std::move(game), std::move(synced)});
}

Status store_owned_game_detail(const LocalCache& cache, const records::OwnedGame& detail) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  const std::string now = now_text();
  PQ_TRY(auto payload, json::try_to_text(detail));
  const std::string id = detail.id.to_string();
  const std::string game_id = detail.game.id.to_string();

  PQ_TRY_WITH(
      auto update,
      conn.prepare("UPDATE owned_game SET detail_payload = ?1, detail_synced_at = ?2, updated_at = ?2, game_id = ?3 "
                   "WHERE id = ?4"),
      with_prefix("Failed to update game detail: "));
  update.bind(1, payload).bind(2, now).bind(3, game_id).bind(4, id);
  if (auto st = update.run(); !st.ok()) return err("Failed to update game detail: " + st.error());
  if (conn.changes() > 0) return {};

  // Not in the cached list yet: add a list entry made from the detail.
  records::OwnedGameShort entry;
  entry.id = detail.id;
  entry.game = detail.game;
  entry.game_id = detail.game.id;
  entry.hours = detail.hours;
  entry.installed = detail.installed;
  entry.installed_version = detail.installed_version;
  entry.game_updates = detail.game_updates;
  entry.is_favorite = detail.is_favorite;
  entry.resale_eligible = detail.resale_eligible;
  entry.publisher = detail.game.publisher;
  if (detail.last_played) entry.last_played = cache_timestamp(*detail.last_played);
  entry.friends = std::vector<records::GameFriendEntry>{};
  PQ_TRY(auto list_payload, owned_game_list_payload(entry));

  PQ_TRY_WITH(
      auto insert,
      conn.prepare("INSERT INTO owned_game(id, game_id, list_payload, detail_payload, detail_synced_at, updated_at) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?5)"),
      with_prefix("Failed to insert game detail: "));
  insert.bind(1, id).bind(2, game_id).bind(3, list_payload).bind(4, payload).bind(5, now);
  if (auto st = insert.run(); !st.ok()) return err("Failed to insert game detail: " + st.error());
  return {};
}

namespace {

// Which cached payload of the row a patch changes.
enum class Payload { List, Detail };

// Sets one boolean key of the cached list entry (or of the cached detail,
// when the row has one), keeping every other key. LABEL names it in the
// error texts.
Status patch_list_flag(const LocalCache& cache, std::string_view owned_game_id, std::string_view key,
                       const std::string& label, bool flag, Payload which = Payload::List) {
  const std::string what = label + " patch";
  const std::string column = which == Payload::List ? "list_payload" : "detail_payload";
  PQ_TRY(auto conn, open_cache_connection(cache));
  std::string payload;
  {
    PQ_TRY_WITH(auto stmt, conn.prepare("SELECT " + column + " FROM owned_game WHERE id = ?1"),
                with_prefix("Failed to read " + column + " for " + what + ": "));
    stmt.bind(1, owned_game_id);
    PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read " + column + " for " + what + ": "));
    if (!row) return {};
    if (which == Payload::Detail && stmt.is_null(0)) return {};
    PQ_TRY_WITH(auto text, column_text(stmt, 0), with_prefix("Failed to read " + column + " for " + what + ": "));
    payload = std::move(text);
  }
  PQ_TRY_WITH(auto value, json::parse(payload), with_prefix("Corrupt " + column + ": "));
  if (value.is_object()) value.as_object().insert_or_assign(std::string(key), json::Value(flag));
  PQ_TRY(auto patched, json::try_to_text(value));

  PQ_TRY_WITH(auto update, conn.prepare("UPDATE owned_game SET " + column + " = ?1, updated_at = ?2 WHERE id = ?3"),
              with_prefix("Failed to patch " + label + " in cache: "));
  update.bind(1, patched).bind(2, now_text()).bind(3, owned_game_id);
  if (auto st = update.run(); !st.ok()) return err("Failed to patch " + label + " in cache: " + st.error());
  return {};
}

}  // namespace

Status patch_cached_favorite(const LocalCache& cache, std::string_view owned_game_id, bool is_favorite) {
  return patch_list_flag(cache, owned_game_id, "is_favorite", "favorite", is_favorite);
}

Status patch_cached_installed(const LocalCache& cache, std::string_view owned_game_id, bool installed) {
  // Both cached forms of the game say whether it is installed; the game page
  // reads the detail, the library and its filters the list entry.
  PQ_TRY_STATUS(patch_list_flag(cache, owned_game_id, "installed", "installed", installed));
  return patch_list_flag(cache, owned_game_id, "installed", "installed", installed, Payload::Detail);
}

Result<std::optional<StoredDlcList>> load_owned_dlc_list(const LocalCache& cache) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT payload, synced_at FROM owned_dlc_list WHERE id = 1"),
              with_prefix("Failed to read DLC list: "));
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read DLC list: "));
  if (!row) return std::optional<StoredDlcList>();
  PQ_TRY_WITH(auto payload, column_text(stmt, 0), with_prefix("Failed to read DLC list: "));
  PQ_TRY_WITH(auto synced, column_text(stmt, 1), with_prefix("Failed to read DLC list: "));
  PQ_TRY_WITH(auto games, json::from_text<std::vector<records::ListableDlcGame>>(payload),
              with_prefix("Corrupt DLC list: "));
  return std::optional<StoredDlcList>(StoredDlcList{std::move(games), std::move(synced)});
}

Status store_owned_dlc_list(const LocalCache& cache, const std::vector<records::ListableDlcGame>& games) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  const std::string now = now_text();
  PQ_TRY(auto payload, json::try_to_text(games));
  PQ_TRY_WITH(auto stmt,
              conn.prepare("INSERT INTO owned_dlc_list(id, payload, synced_at) VALUES(1, ?1, ?2) "
                           "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, synced_at = excluded.synced_at"),
              with_prefix("Failed to store DLC list: "));
  stmt.bind(1, payload).bind(2, now);
  if (auto st = stmt.run(); !st.ok()) return err("Failed to store DLC list: " + st.error());
  return write_sync_meta(conn, "dlc_list_synced_at", now);
}

}  // namespace pq::cache_db
