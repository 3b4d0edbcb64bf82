// The write side: the library replace, a game's detail, the favourite and
// installed patches and the DLC list. Every writer of a list entry stores its
// answer beside it (AnswerStore); the cache's triggers (cache_db/db.cpp) keep
// the answers' rows, their copies and the count of changes whoever writes.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/owned_list/stored_form.hpp"
#include "cache_db/row_text.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"

namespace pq::cache_db {

using owned_list::AnswerStore;
using owned_list::MadeAnswer;
using owned_list::now_text;
using owned_list::rolled_back;

namespace {

struct DetailSnapshot {
  std::string id;
  std::string payload;
  std::optional<std::string> synced_at;
};

// A list entry's texts as the replace writes them: its list payload (or
// why it could not be written) and its stored answer.
struct MadeEntry {
  std::string payload;
  std::optional<std::string> failure;
  MadeAnswer answer;
};

void make_entry(const records::OwnedGameShort& entry, json::Transcoder& transcoder, MadeEntry& made) {
  auto payload = owned_game_list_payload(entry);
  if (!payload.ok()) {
    made.failure = payload.error();
    made.payload.clear();
    made.answer.payload.reset();
    made.answer.references.clear();
    return;
  }
  made.failure.reset();
  made.payload = std::move(*payload);
  owned_list::make_answer(made.payload, transcoder, made.answer);
}

// The entries' texts, made by a few threads a block at a time ahead of the
// writes, at most a window of blocks ahead of the entry being written, so
// the replace holds a few MiB of them at a time whatever the list's size.
// A short list (or no thread to spare) has each entry made as it is asked
// for. Entries are asked for in order, each once.
class EntriesAhead {
 public:
  static constexpr std::size_t kBlock = 64;
  static constexpr std::size_t kWindow = 16;  // blocks
  static constexpr std::size_t kShortList = 4 * kBlock;
  static constexpr unsigned kMostMakers = 3;

  explicit EntriesAhead(const std::vector<records::OwnedGameShort>& list) : list_(list) {
    if (list.size() < kShortList) return;
    blocks_ = (list.size() + kBlock - 1) / kBlock;
    slots_.resize(kWindow);
    for (auto& slot : slots_) slot.entries.resize(kBlock);
    const unsigned makers = std::min(std::max(2u, std::thread::hardware_concurrency()) - 1, kMostMakers);
    for (unsigned i = 0; i < makers; ++i) {
      try {
        makers_.emplace_back([this] { make_blocks(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (makers_.empty()) slots_.clear();
  }
  EntriesAhead(const EntriesAhead&) = delete;
  EntriesAhead& operator=(const EntriesAhead&) = delete;
  ~EntriesAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& maker : makers_) maker.join();
  }

  // Entry I, made; valid until the next call.
  const MadeEntry& at(std::size_t i) {
    if (makers_.empty()) {
      make_entry(list_[i], transcoder_, inline_);
      return inline_;
    }
    const std::size_t block = i / kBlock;
    Slot& slot = slots_[block % kWindow];
    std::unique_lock lock(mutex_);
    if (block != written_) {
      written_ = block;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return slot.made == block + 1; });
    return slot.entries[i % kBlock];
  }

 private:
  struct Slot {
    std::vector<MadeEntry> entries;
    std::size_t made = 0;  // the block it holds, plus one; 0 while none
  };

  void make_blocks() {
    json::Transcoder transcoder;
    for (;;) {
      std::size_t block = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= blocks_ || next_ < written_ + kWindow; });
        if (stop_ || next_ >= blocks_) return;
        block = next_++;
      }
      Slot& slot = slots_[block % kWindow];
      const std::size_t first = block * kBlock;
      const std::size_t last = std::min(first + kBlock, list_.size());
      for (std::size_t i = first; i < last; ++i) make_entry(list_[i], transcoder, slot.entries[i - first]);
      {
        std::lock_guard lock(mutex_);
        slot.made = block + 1;
      }
      changed_.notify_all();
    }
  }

  const std::vector<records::OwnedGameShort>& list_;
  json::Transcoder transcoder_;
  MadeEntry inline_;
  std::vector<Slot> slots_;
  std::size_t blocks_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next block to make
  std::size_t written_ = 0;  // the block being written: every block before it is done with
  bool stop_ = false;
  std::vector<std::thread> makers_;
};

// Whether the cache holds one row a listed game, in the list's order, as a
// replace of the list leaves them: the owned games and their answers alike
// hold the list's ids, the first entry's at row id 1, the next at 2 and so
// on, and nothing else. Read from the tables' id indexes.
Result<bool> rows_stand_as_listed(sql::Connection& conn, const std::vector<records::OwnedGameShort>& list,
                                  std::vector<std::string>& ids) {
  ids.clear();
  ids.reserve(list.size());
  for (const auto& entry : list) ids.push_back(entry.id.to_string());
  if (list.empty()) return false;
  for (const char* select :
       {"SELECT id, rowid FROM owned_game ORDER BY id", "SELECT id, rowid FROM owned_game_answer ORDER BY id"}) {
    PQ_TRY_WITH(auto stmt, conn.prepare(select), with_prefix("Failed to read the stored list: "));
    std::size_t rows = 0;
    for (;; ++rows) {
      PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read the stored list: "));
      if (!row) break;
      const std::int64_t rowid = stmt.int64(1);
      if (rowid < 1 || static_cast<std::uint64_t>(rowid) > ids.size() || stmt.is_null(0) ||
          stmt.text_view(0) != ids[static_cast<std::size_t>(rowid - 1)])
        return false;
    }
    if (rows != ids.size()) return false;
  }
  return true;
}

// The replace of a list whose rows stand as listed (rows_stand_as_listed):
// each row is written over in place, as deleting every row and inserting
// the list again would leave it (its id and row id, its kept detail, the
// list entry, the replace's time; its answer and copies stored anew), and
// the change count moves as the deletes would have moved it. A row whose
// list entry is as stored has only its time written.
Status replace_in_place(sql::Connection& conn, const std::vector<records::OwnedGameShort>& list,
                        const std::vector<std::string>& ids, const std::vector<std::string>& game_ids,
                        const std::string& now) {
  const auto failed = with_prefix("Failed to update owned_game: ");
  PQ_TRY_WITH(auto stored, conn.prepare("SELECT game_id, list_payload FROM owned_game WHERE rowid = ?1"), failed);
  PQ_TRY_WITH(auto stamp, conn.prepare("UPDATE owned_game SET updated_at = ?1 WHERE rowid = ?2"), failed);
  PQ_TRY_WITH(auto rewrite,
              conn.prepare("UPDATE owned_game SET game_id = ?1, list_payload = ?2, updated_at = ?3 WHERE rowid = ?4"),
              failed);
  PQ_TRY_WITH(auto unstored, conn.prepare("UPDATE owned_game_answer SET payload = NULL WHERE rowid = ?1"), failed);
  PQ_TRY_WITH(auto uncopied, conn.prepare("DELETE FROM owned_game_answer_copy WHERE answer_rowid = ?1"), failed);
  // The deletes count the first change after a keep, whatever the rows.
  if (auto st = conn.exec("UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 "
                          "WHERE id = 1 AND next_counts = 1");
      !st.ok())
    return err("Failed to update owned_game: " + st.error());
  AnswerStore answers;
  EntriesAhead made(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const MadeEntry& texts = made.at(i);
    if (texts.failure) return err(*texts.failure);
    const auto rowid = static_cast<std::int64_t>(i + 1);
    stored.reset();
    stored.bind(1, rowid);
    PQ_TRY_WITH(auto row, stored.step(), failed);
    const bool same = row && !stored.is_null(0) && !stored.is_null(1) && stored.text_view(0) == game_ids[i] &&
                      stored.text_view(1) == texts.payload;
    stored.reset();
    sql::Statement& write = same ? stamp : rewrite;
    write.reset();
    if (same)
      write.bind(1, now).bind(2, rowid);
    else
      write.bind(1, game_ids[i]).bind(2, texts.payload).bind(3, now).bind(4, rowid);
    if (auto st = write.run(); !st.ok()) return err("Failed to update owned_game: " + st.error());
    if (texts.answer.payload) {
      PQ_TRY_STATUS(answers.store(conn, ids[i], texts.answer));
      continue;
    }
    // An entry whose answer is not stored keeps none, nor its copies.
    unstored.reset();
    unstored.bind(1, rowid);
    if (auto st = unstored.run(); !st.ok()) return err("Failed to store the library answer: " + st.error());
    uncopied.reset();
    uncopied.bind(1, rowid);
    if (auto st = uncopied.run(); !st.ok()) return err("Failed to store the library answer: " + st.error());
  }
  return {};
}

// Deletes every row and inserts the list, each listed game keeping its
// stored detail.
Status replace_rows(sql::Connection& conn, const std::vector<records::OwnedGameShort>& list,
                    const std::vector<std::string>& ids, const std::vector<std::string>& game_ids,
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

  PQ_TRY_WITH(
      auto insert,
      conn.prepare("INSERT INTO owned_game(id, game_id, list_payload, detail_payload, detail_synced_at, updated_at) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
      with_prefix("Failed to insert owned_game: "));
  AnswerStore answers;
  EntriesAhead made(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& id = ids[i];
    const MadeEntry& texts = made.at(i);
    if (texts.failure) return err(*texts.failure);
    const std::string& payload = texts.payload;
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
    PQ_TRY_STATUS(answers.store(conn, id, texts.answer));
  }
  return {};
}

Status replace_in_transaction(sql::Connection& conn, const std::vector<records::OwnedGameShort>& list,
                              const std::string& now) {
  std::vector<std::string> ids;
  PQ_TRY(const bool in_place, rows_stand_as_listed(conn, list, ids));
  std::vector<std::string> game_ids;
  game_ids.reserve(list.size());
  for (const auto& entry : list) game_ids.push_back(owned_entry_game_id(entry));

  if (in_place)
    PQ_TRY_STATUS(replace_in_place(conn, list, ids, game_ids, now));
  else
    PQ_TRY_STATUS(replace_rows(conn, list, ids, game_ids, now));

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

  // Copies of answers no longer stored (made again in another row) go.
  if (auto st = conn.exec("DELETE FROM owned_game_answer_copy "
                          "WHERE answer_rowid NOT IN (SELECT rowid FROM owned_game_answer)");
      !st.ok())
    return err("Failed to store the library answers: " + st.error());
  PQ_TRY_STATUS(write_sync_meta(conn, "library_synced_at", now));
  if (auto st = commit_transaction(conn); !st.ok()) return err("Failed to commit library replace: " + st.error());
  return {};
}

}  // namespace

std::string owned_entry_game_id(const records::OwnedGameShort& entry) {
  return entry.game_id ? entry.game_id->to_string() : entry.game.id.to_string();
}

Result<std::string> owned_game_list_payload(const records::OwnedGameShort& entry) {
  return json::try_to_text(records::owned_game_short_cache_value(entry));
}

namespace {

// The page cache of the replace's connection: the replace writes every page
// of the list and its answers, and goes back to many of them (the tables'
// last leaves and inner pages, each answer as it grows, the pages freed by
// the old rows); with this many kept in memory until the commit instead of
// the connection's usual few MiB, fewer are written out and read back while
// it runs. The connection's own size comes back after (it may be the held
// one, lent).
constexpr std::int64_t kReplaceCacheKiB = 128 * 1024;

class ReplaceCacheSize {
 public:
  explicit ReplaceCacheSize(sql::Connection& conn) : conn_(conn) {
    auto stmt = conn.prepare("PRAGMA cache_size");
    if (!stmt) return;
    auto row = stmt->step();
    if (!row || !*row) return;
    own_ = stmt->int64(0);
    if (!conn.exec("PRAGMA cache_size = -" + std::to_string(kReplaceCacheKiB)).ok()) own_.reset();
  }
  ReplaceCacheSize(const ReplaceCacheSize&) = delete;
  ReplaceCacheSize& operator=(const ReplaceCacheSize&) = delete;
  ~ReplaceCacheSize() {
    if (own_) (void)conn_.exec("PRAGMA cache_size = " + std::to_string(*own_));
  }

 private:
  sql::Connection& conn_;
  std::optional<std::int64_t> own_;
};

}  // namespace

Status replace_owned_games(const LocalCache& cache, const std::vector<records::OwnedGameShort>& list) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  ReplaceCacheSize cache_size(conn);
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

namespace {

// The list entry of a game whose detail was just fetched takes the detail's
// play time and, when later, its last play: the detail is read again after
// every play session, while the list only comes with the next library
// fetch, and the views that read the list (this PC's installs, the library
// items) would show the play before the session until then. Every other key
// of the entry is kept; an entry that does not read is left for the next
// replace.
Status bring_list_play_forward(sql::Connection& conn, const std::string& id, const records::OwnedGame& detail) {
  std::string payload;
  {
    PQ_TRY_WITH(auto stmt, conn.prepare("SELECT list_payload FROM owned_game WHERE id = ?1"),
                with_prefix("Failed to read list_payload for play time patch: "));
    stmt.bind(1, id);
    PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read list_payload for play time patch: "));
    if (!row) return {};
    PQ_TRY_WITH(auto text, column_text(stmt, 0), with_prefix("Failed to read list_payload for play time patch: "));
    payload = std::move(text);
  }
  auto value = json::parse(payload);
  if (!value.ok() || !value->is_object()) return {};
  json::Object& entry = value->as_object();
  bool changed = false;
  const json::Value hours(static_cast<long long>(detail.hours));
  if (const json::Value* listed = value->find("hours"); !listed || *listed != hours) {
    entry.insert_or_assign("hours", hours);
    changed = true;
  }
  if (detail.last_played) {
    const json::Value* listed = value->find("last_played");
    std::optional<UtcTime> listed_time;
    if (listed && listed->is_string())
      if (auto parsed = parse_rfc3339(listed->as_string()); parsed.ok()) listed_time = *parsed;
    if (!listed_time || *listed_time < *detail.last_played) {
      entry.insert_or_assign("last_played", json::Value(cache_timestamp(*detail.last_played)));
      changed = true;
    }
  }
  if (!changed) return {};
  PQ_TRY(auto patched, json::try_to_text(*value));
  PQ_TRY_WITH(auto update, conn.prepare("UPDATE owned_game SET list_payload = ?1 WHERE id = ?2"),
              with_prefix("Failed to patch play time in cache: "));
  update.bind(1, patched).bind(2, id);
  if (auto st = update.run(); !st.ok()) return err("Failed to patch play time in cache: " + st.error());
  return AnswerStore().store(conn, id, patched);
}

}  // namespace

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
  if (conn.changes() > 0) return bring_list_play_forward(conn, id, detail);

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
  return AnswerStore().store(conn, id, list_payload);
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
  if (which == Payload::List) return AnswerStore().store(conn, owned_game_id, patched);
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
