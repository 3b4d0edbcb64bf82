#include "cache_db/owned_games.hpp"

#include <sys/mman.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "cache_db/row_text.hpp"
#include "core/clock.hpp"
#include "core/in_ranges.hpp"
#include "core/large_pages.hpp"
#include "core/text_pile.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/transcode.hpp"
#include "json/value.hpp"

namespace pq::cache_db {

namespace {

// A list decoded by a few threads gives each at least this many rows.
constexpr std::size_t kDecodedPerThread = 256;

std::string now_text() { return cache_timestamp(SystemClock::instance().now_utc()); }

// A failed step inside the library replace: the whole transaction is undone.
Status rolled_back(sql::Connection& conn, Status failure) {
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return failure;
}

// An entry's stored answer: the entry as the list answer writes it, with
// its own game's main image and icon each written as the answer writes them
// when shown as they are, between a byte no written JSON text holds (a
// control character, which a string always escapes) and another.
constexpr char kStoredImageOpen = '\x03';
constexpr char kStoredImageClose = '\x04';

// The lookup text of a stored image, written as the JSON string QUOTED:
// its content, unescaped when it holds an escape.
std::string_view stored_reference(std::string_view quoted, std::string& unescaped) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  auto text = json::from_text<std::string>(quoted);
  if (!text.ok()) return inner;
  unescaped = std::move(*text);
  return unescaped;
}

struct StoreListImages {
  static bool wrap(std::string_view reference, std::string& out) {
    out += kStoredImageOpen;
    json::append_quoted(out, reference);
    out += kStoredImageClose;
    return true;
  }
  bool rewrite(std::string records::Game::*member, int level, std::string_view reference, std::string& out) {
    return level == 1 && member == &records::Game::main_image && wrap(reference, out);
  }
  bool rewrite(std::optional<std::string> records::Game::*member, int level, std::string_view reference,
               std::string& out) {
    return level == 1 && member == &records::Game::icon && wrap(reference, out);
  }
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }
};

// The stored answer of LIST_PAYLOAD, its images' references into
// REFERENCES; none when its text is not carried over (the row is then
// served from list_payload).
std::optional<std::string> answer_payload(std::string_view list_payload, json::Transcoder& transcoder,
                                          std::vector<std::string>& references) {
  std::string out;
  out.reserve(list_payload.size() + list_payload.size() / 8);
  references.clear();
  if (!transcoder.transcode<records::OwnedGameShort>(list_payload, out, StoreListImages{})) return std::nullopt;
  // In the order the images lie in the text (the members are read in the
  // entry's order, written in the record's).
  std::string unescaped;
  for (std::size_t open = out.find(kStoredImageOpen); open != std::string::npos;
       open = out.find(kStoredImageOpen, open + 1)) {
    const std::size_t close = out.find(kStoredImageClose, open);
    if (close == std::string::npos || close - open < 3) break;
    references.emplace_back(stored_reference(std::string_view(out).substr(open + 1, close - open - 1), unescaped));
  }
  return out;
}

// Writes the stored answer of the owned_game row ID, whose list entry is
// LIST_PAYLOAD (its owned_game_answer row was made by the cache's triggers),
// with its images' references and their registered copies as media_cache
// holds them now (the triggers there keep them from then on).
class AnswerStore {
 public:
  Status store(sql::Connection& conn, std::string_view id, std::string_view list_payload) {
    auto payload = answer_payload(list_payload, transcoder_, references_);
    if (!payload) return {};
    if (!update_) {
      PQ_TRY_WITH(auto stmt, conn.prepare("UPDATE owned_game_answer SET payload = ?1 WHERE id = ?2"),
                  with_prefix("Failed to store the library answer: "));
      update_.emplace(std::move(stmt));
      PQ_TRY_WITH(auto copies,
                  conn.prepare("INSERT OR REPLACE INTO owned_game_answer_copy(answer_rowid, first_reference, "
                               "first_copy, second_reference, second_copy) "
                               "SELECT rowid, ?2, (SELECT local_path FROM media_cache WHERE url_or_key = ?2), ?3, "
                               "(SELECT local_path FROM media_cache WHERE url_or_key = ?3) "
                               "FROM owned_game_answer WHERE id = ?1"),
                  with_prefix("Failed to store the library answer: "));
      copies_.emplace(std::move(copies));
    }
    update_->reset();
    update_->bind(1, *payload).bind(2, id);
    if (auto st = update_->run(); !st.ok()) return err("Failed to store the library answer: " + st.error());
    copies_->reset();
    copies_->bind(1, id);
    // An answer of more images than two is never served from its stored
    // text: it keeps none of them.
    for (int m = 0; m < 2; ++m) {
      if (references_.size() <= 2 && static_cast<std::size_t>(m) < references_.size())
        copies_->bind(2 + m, references_[m]);
      else
        copies_->bind_null(2 + m);
    }
    if (auto st = copies_->run(); !st.ok()) return err("Failed to store the library answer: " + st.error());
    return {};
  }

 private:
  json::Transcoder transcoder_;
  std::vector<std::string> references_;
  std::optional<sql::Statement> update_;
  std::optional<sql::Statement> copies_;
};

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
  AnswerStore answers;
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
    PQ_TRY_STATUS(answers.store(conn, id, payload));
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

// How many rows the owned list may hold, to size what is read into. Row ids
// are distinct and, as this cache writes them, positive: the largest bounds
// the row count at the cost of one step down the tree.
Result<std::size_t> owned_rows_bound(sql::Connection& conn,
                                     std::string_view query = "SELECT max(rowid) FROM owned_game") {
  PQ_TRY_WITH(auto stmt, conn.prepare(query), with_prefix("Failed to prepare library query: "));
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

// The next row's payload; none past the last row.
Result<std::optional<std::string_view>> next_row_payload(sql::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return err("Failed to query library: " + row.error());
  if (!*row) return std::optional<std::string_view>{};
  PQ_TRY(auto payload, row_payload(stmt));
  return std::optional<std::string_view>{payload};
}

// Keeps the row's time beside the others, and whether they still come
// newest first.
template <class Times>
void keep_row_time(sql::Statement& stmt, Times& times, bool& newest_first, std::size_t expected) {
  const std::string_view time = stmt.text_view(1);
  if (!times.empty() && time > times.back()) newest_first = false;
  if (times.empty()) times.reserve(expected, time.size() * std::max<std::size_t>(expected, 1));
  times.add(time);
}

}  // namespace

ImageTexts::CopyShown ImageTexts::copy_shown(std::string_view reference, std::string_view, std::string& out) {
  std::string text;
  if (!shown(reference, text)) return {};
  json::append_quoted(out, text);
  return {CopyShown::Kind::Written, {}, 0};
}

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
  // The rows' texts and times, each one after another in one text; then
  // decoded, a long list by a few threads, each its range of rows.
  TextPile payloads;
  TextPile times;
  bool newest_first = true;
  std::size_t bytes = 0;
  // A row that does not read ends the list there; rows before it that do
  // not decode fail first, as they come first.
  std::optional<std::string> read_failure;
  for (;;) {
    auto next = next_row_payload(stmt);
    if (!next) {
      read_failure = next.error();
      break;
    }
    if (!*next) break;
    const auto payload = &**next;
    bytes += payload->size();
    // They are all about as long.
    if (payloads.empty()) payloads.reserve(expected, payload->size() * expected + payload->size() * expected / 4);
    payloads.add(*payload);
    keep_row_time(stmt, times, newest_first, expected);
  }
  std::vector<records::OwnedGameShort> out;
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
  if (read_failure) return err(std::move(*read_failure));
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

namespace {

// A long list's rows are carried over on other threads too, a run of rows
// at a time, while the rows that follow are still read: from this many on.
constexpr std::size_t kSharedRows = 512;
constexpr std::size_t kRunRows = 128;
constexpr unsigned kMostThreads = 4;
// The answer of a long list is put together by a few threads, each given
// at least this many entries.
constexpr std::size_t kCopiedPerThread = 256;
// About how long an image shown in the answer is.
constexpr std::size_t kShownImageBytes = 128;

// Where an image of a carried entry goes: a byte no written JSON text holds
// (a control character, which a string always escapes), the image's number
// in its run, and another such byte. The images are shown as the runs are
// joined, on the caller's thread: the carriers never ask them.
constexpr char kImageOpen = '\x01';
constexpr char kImageClose = '\x02';

// One run of rows as read, and as carried over: the entries one after
// another with their images marked, where each lies in the text and where
// its marks lie, and the first row that did not read. An entry that was
// decoded instead is kept as its record (its span empty), to be written
// once its images are shown.
struct Mark {
  std::size_t begin = 0;  // the opening byte
  std::size_t end = 0;    // past the closing byte
  std::size_t image = 0;  // the image's number in the run
};
struct Span {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t first_mark = 0;  // the span's marks, in the order they lie
  std::size_t last_mark = 0;
};
struct ShownImage {
  const char* quoted = nullptr;  // when null, the side text's bytes from `from`
  std::size_t from = 0;
  std::size_t size = 0;
  // When set, followed by these bytes and a closing quote.
  const char* tail = nullptr;
  std::size_t tail_size = 0;

  std::size_t written_size() const { return tail ? size + tail_size + 1 : size; }
};
struct RowRun {
  TextPile payloads;
  std::string text;
  std::vector<Span> spans;
  std::vector<Mark> marks;
  TextPile images;                                                       // the references marked, by their numbers
  std::vector<std::pair<std::size_t, records::OwnedGameShort>> decoded;  // by span
  // Each mark's image as shown: the images' own quoted text, or where it
  // lies in the answer's side text.
  std::vector<ShownImage> shown;
  bool failed = false;
  std::string failure;
};

// The main image and icon of each entry's own game marked in place, their
// references kept in the run.
struct MarkListImages {
  TextPile& images;

  bool mark(std::string_view reference, std::string& out) {
    out += kImageOpen;
    append_integer(out, images.size());
    out += kImageClose;
    images.add(reference);
    return true;
  }
  static void append_integer(std::string& out, std::size_t n) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
  }
  bool rewrite(std::string records::Game::*member, int level, std::string_view reference, std::string& out) {
    return level == 1 && member == &records::Game::main_image && mark(reference, out);
  }
  bool rewrite(std::optional<std::string> records::Game::*member, int level, std::string_view reference,
               std::string& out) {
    return level == 1 && member == &records::Game::icon && mark(reference, out);
  }
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }
};

// Finds the marks of the span that starts at BEGIN, the last in RUN's text.
void find_marks(RowRun& run, std::size_t begin) {
  const std::string_view text = run.text;
  for (std::size_t open = text.find(kImageOpen, begin); open != std::string_view::npos;
       open = text.find(kImageOpen, open)) {
    const std::size_t close = text.find(kImageClose, open);
    Mark mark{open, close + 1, 0};
    std::from_chars(text.data() + open + 1, text.data() + close, mark.image);
    run.marks.push_back(mark);
    open = close + 1;
  }
}

// Carries RUN's rows over into its text; stops at the first that does not
// read.
void carry_run(RowRun& run, json::Transcoder& transcoder) {
  MarkListImages marks{run.images};
  std::string& text = run.text;
  run.spans.reserve(run.payloads.size());
  for (std::size_t row = 0; row < run.payloads.size(); ++row) {
    const std::string_view payload = run.payloads[row];
    const std::size_t begin = text.size();
    const std::size_t first_mark = run.marks.size();
    if (transcoder.transcode<records::OwnedGameShort>(payload, text, marks)) {
      find_marks(run, begin);
    } else {
      records::OwnedGameShort entry;
      if (auto st = json::read_text(payload, entry); !st.ok()) {
        run.failed = true;
        run.failure = "Corrupt list_payload: " + st.error();
        return;
      }
      run.decoded.emplace_back(run.spans.size(), std::move(entry));
    }
    run.spans.push_back({begin, text.size(), first_mark, run.marks.size()});
  }
}

// The runs as the reader hands them over and the carriers take them.
class RunQueue {
 public:
  // RUN is full and may be taken.
  void publish(RowRun& run) {
    std::lock_guard lock(mutex_);
    published_.push_back(&run);
    ready_.notify_one();
  }
  // No run follows.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // The next run to carry over; none once every run was taken.
  RowRun* take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return taken_ < published_.size() || closed_; });
    if (taken_ >= published_.size()) return nullptr;
    return published_[taken_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<RowRun*> published_;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace

namespace {

// The answer carried over from the rows' list entries: each read and
// written again. IMAGES were told what to expect when TOLD.
Result<OwnedGamesAnswer> carried_answer(sql::Connection& conn, ImageTexts& images, bool told) {
  // Rows in row id order, their texts kept in runs as they come; each run
  // carried over (a long list's runs also on other threads while the rows
  // that follow are read, and the images' tables on another); the entries
  // then joined into the answer newest first, by the times kept beside,
  // with their images shown.
  PQ_TRY(const std::size_t expected, owned_rows_bound(conn));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT list_payload, updated_at FROM owned_game ORDER BY rowid"),
              with_prefix("Failed to prepare library query: "));
  if (!told) images.expect(expected * 2);
  // Stable places: a carrier works on a run while the next ones are added.
  std::deque<RowRun> runs;
  RunQueue queue;
  auto carry = [&] {
    json::Transcoder transcoder;
    while (RowRun* run = queue.take()) carry_run(*run, transcoder);
  };
  std::vector<std::thread> carriers;
  if (expected >= kSharedRows) {
    const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), kMostThreads) - 1;
    for (unsigned i = 0; i < threads; ++i) {
      try {
        carriers.emplace_back(carry);
      } catch (const std::system_error&) {
        break;  // no thread to spare: the reader carries the rest
      }
    }
  }

  TextPile times;
  bool newest_first = true;
  std::size_t rows = 0;
  std::size_t payload_bytes = 0;
  // A row that does not read ends the list there; rows before it that do
  // not carry over fail first, as they come first.
  std::optional<std::string> read_failure;
  for (;;) {
    auto next = next_row_payload(stmt);
    if (!next) {
      read_failure = next.error();
      break;
    }
    if (!*next) break;
    const auto payload = &**next;
    if (runs.empty() || runs.back().payloads.size() == kRunRows) {
      if (!runs.empty()) queue.publish(runs.back());
      RowRun& run = runs.emplace_back();
      // The entries are all about as long as the first.
      run.payloads.reserve(kRunRows, payload->size() * kRunRows + payload->size() * kRunRows / 4);
    }
    runs.back().payloads.add(*payload);
    payload_bytes += payload->size();
    ++rows;
    keep_row_time(stmt, times, newest_first, expected);
  }
  if (!runs.empty()) queue.publish(runs.back());
  queue.close();
  // The answer is sized while the last runs are carried over: an entry
  // carried over is about as long as its stored text, its images shown at
  // a usual length for local copies' addresses; room to spare for longer.
  OwnedGamesAnswer answer;
  std::string& out = answer.text;
  {
    const std::size_t estimate = 2 + rows + payload_bytes + rows * 2 * kShownImageBytes;
    out.reserve(estimate + estimate / 8);
    ask_for_large_pages(out.data(), out.capacity());
    out.resize(estimate);
  }
  carry();
  for (auto& carrier : carriers) carrier.join();
  for (auto& run : runs)
    if (run.failed) return err(std::move(run.failure));
  if (read_failure) return err(std::move(*read_failure));

  // Newest first; rows of one time keep their row id order.
  std::vector<std::size_t> order(rows);
  for (std::size_t i = 0; i < rows; ++i) order[i] = i;
  if (!newest_first)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });

  // The entries' images shown first, each range of the answer's entries
  // taking the images' own quoted texts where they have them and writing
  // the rest into a side text of its own, with the entries that were
  // decoded written there too: then every entry's place in the answer is
  // known, and the entries are copied into their places. A long list
  // shares both out among a few threads, each its range, when the images
  // may be asked from several threads at once.
  const unsigned ranges = range_count(rows, kCopiedPerThread);
  std::vector<std::string> sides(ranges);
  // Per entry in the answer's order: its range of its side text when it was
  // decoded, and its size in the answer.
  std::vector<std::pair<std::size_t, std::size_t>> written(rows);
  std::vector<std::size_t> sizes(rows);
  for (auto& run : runs) run.shown.resize(run.marks.size());

  auto show_range = [&](unsigned range, std::size_t first, std::size_t last) {
    std::string& side = sides[range];
    ShowListImages shown{images, {}};
    for (std::size_t k = first; k < last; ++k) {
      const std::size_t row = order[k];
      RowRun& run = runs[row / kRunRows];
      const std::size_t i = row % kRunRows;
      if (!run.decoded.empty()) {
        auto decoded = std::lower_bound(run.decoded.begin(), run.decoded.end(), i,
                                        [](const auto& entry, std::size_t span) { return entry.first < span; });
        if (decoded != run.decoded.end() && decoded->first == i) {
          shown.show_in(decoded->second);
          const std::size_t from = side.size();
          json::Writer w(side);
          json::write(w, decoded->second);
          written[k] = {from, side.size()};
          sizes[k] = side.size() - from;
          continue;
        }
      }
      const Span& span = run.spans[i];
      std::size_t size = span.to - span.from;
      for (std::size_t m = span.first_mark; m < span.last_mark; ++m) {
        const Mark& mark = run.marks[m];
        const std::string_view reference = run.images[mark.image];
        if (const auto quoted = images.quoted(reference)) {
          run.shown[m] = {quoted->data(), 0, quoted->size()};
        } else {
          const std::size_t from = side.size();
          if (!shown.show(reference, side)) json::append_quoted(side, reference);
          run.shown[m] = {nullptr, from, side.size() - from};
        }
        size += run.shown[m].size - (mark.end - mark.begin);
      }
      sizes[k] = size;
    }
  };
  if (ranges > 1 && images.ready_for_threads()) {
    in_ranges(rows, ranges, show_range);
  } else {
    for (unsigned range = 0; range < ranges; ++range)
      show_range(range, rows * range / ranges, rows * (range + 1) / ranges);
  }

  // Where each entry starts: '[', the entries each followed by a comma but
  // the last, ']'.
  std::vector<std::size_t> starts(rows + 1);
  std::size_t at = 1;
  for (std::size_t k = 0; k < rows; ++k) {
    starts[k] = at;
    at += sizes[k] + 1;
  }
  const std::size_t total = rows == 0 ? 2 : at;
  out.resize(total);
  out.front() = '[';
  out.back() = ']';
  char* const into = out.data();
  in_ranges(rows, ranges, [&](unsigned range, std::size_t first, std::size_t last) {
    const std::string& side = sides[range];
    for (std::size_t k = first; k < last; ++k) {
      char* to = into + starts[k];
      if (k + 1 < rows) to[sizes[k]] = ',';
      if (written[k].second > written[k].first) {
        std::memcpy(to, side.data() + written[k].first, written[k].second - written[k].first);
        continue;
      }
      const std::size_t row = order[k];
      const RowRun& run = runs[row / kRunRows];
      const Span& span = run.spans[row % kRunRows];
      std::size_t from = span.from;
      for (std::size_t m = span.first_mark; m < span.last_mark; ++m) {
        const Mark& mark = run.marks[m];
        std::memcpy(to, run.text.data() + from, mark.begin - from);
        to += mark.begin - from;
        const ShownImage& image = run.shown[m];
        std::memcpy(to, image.quoted ? image.quoted : side.data() + image.from, image.size);
        to += image.size;
        from = mark.end;
      }
      std::memcpy(to, run.text.data() + from, span.to - from);
    }
  });
  answer.games = rows;
  return answer;
}

// The stored answers are read into blocks of about this size, each entry
// whole in one, so a long list is never moved as it grows.
constexpr std::size_t kStoredBlockBytes = std::size_t{1} << 20;
// A short list of more than a few megabytes has its texts read into one
// block sized for the whole list from its first entry, at a large-page
// boundary (`kLargePageBytes`): taking the pages of fresh memory one fault at
// a time costs more than copying the texts into them (several times more on
// a virtual machine).

// A block of stored texts. Kept by the C library (a short list's, to be
// taken again at once), or mapped from the system and given back to it
// whole when released: as it comes (a long list's, each given back once its
// entries are in the answer) or at a large-page boundary, asked to live on
// large pages (a short list's of a few megabytes or more).
class TextBlock {
 public:
  enum class Kind { Kept, Mapped, Large };
  TextBlock(std::size_t bytes, Kind kind) : kind_(kind) {
    if (kind_ == Kind::Kept) {
      data_ = new char[bytes];
      capacity_ = bytes;
      return;
    }
    if (kind_ == Kind::Large) bytes = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    void* at = kind_ == Kind::Large
                   ? map_large_page_aligned(bytes)
                   : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (!at || at == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(at);
    capacity_ = bytes;
  }
  TextBlock(TextBlock&& other) noexcept
      : kind_(other.kind_),
        data_(std::exchange(other.data_, nullptr)),
        size_(other.size_),
        capacity_(other.capacity_) {}
  TextBlock& operator=(TextBlock&&) = delete;
  ~TextBlock() { release(); }

  std::size_t room() const { return capacity_ - size_; }
  // Where TEXT is copied to, with room for it.
  const char* add(std::string_view text) {
    char* to = data_ + size_;
    std::memcpy(to, text.data(), text.size());
    size_ += text.size();
    return to;
  }
  void release() {
    if (data_ && kind_ != Kind::Kept)
      ::munmap(data_, capacity_);
    else
      delete[] data_;
    data_ = nullptr;
  }

 private:
  Kind kind_ = Kind::Kept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One stored answer as read: its text, and where its images lie in it (the
// opening and past the closing byte of each, its game's main image and
// icon), with each as shown once the images are looked up. An image whose
// copy the row carries is KNOWN: its registered copy's path is COPY (none
// when none is registered).
struct StoredEntry {
  const char* text = nullptr;
  std::size_t size = 0;
  std::uint32_t block = 0;
  std::uint8_t images = 0;
  std::array<std::uint32_t, 2> begin{};
  std::array<std::uint32_t, 2> end{};
  std::array<bool, 2> known{};
  std::array<const char*, 2> copy{};
  std::array<std::uint32_t, 2> copy_size{};
  std::array<ShownImage, 2> shown{};
};

// Finds the images of ENTRY's text; false when they are not as stored.
bool find_stored_images(StoredEntry& entry) {
  const char* const text = entry.text;
  const char* const end = text + entry.size;
  const char* at = text;
  while (const void* found = std::memchr(at, kStoredImageOpen, static_cast<std::size_t>(end - at))) {
    const char* open = static_cast<const char*>(found);
    const void* closed = std::memchr(open + 1, kStoredImageClose, static_cast<std::size_t>(end - open - 1));
    if (!closed || entry.images == 2) return false;
    const char* close = static_cast<const char*>(closed);
    // A JSON string between them.
    if (close - open < 3 || open[1] != '"' || close[-1] != '"') return false;
    entry.begin[entry.images] = static_cast<std::uint32_t>(open - text);
    entry.end[entry.images] = static_cast<std::uint32_t>(close + 1 - text);
    ++entry.images;
    at = close + 1;
  }
  return entry.size < std::numeric_limits<std::uint32_t>::max();
}

// The count of changes to the stored answers and their copies.
Result<std::optional<std::int64_t>> answer_changes(sql::Connection& conn) {
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT count FROM owned_game_answer_count WHERE id = 1"),
              with_prefix("Failed to prepare library query: "));
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to query library: "));
  if (!row) return std::optional<std::int64_t>();
  return stmt.opt_int64(0);
}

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

// Has the next change to the answers or their copies counted, whatever
// counted before; the count then.
Result<std::optional<std::int64_t>> count_next_change(sql::Connection& conn) {
  return in_write_transaction(conn, [&]() -> Result<std::optional<std::int64_t>> {
    if (auto st = conn.exec("UPDATE owned_game_answer_count SET next_counts = 1 WHERE id = 1"); !st.ok())
      return err("Failed to keep the library answer: " + st.error());
    return answer_changes(conn);
  });
}

// READ's result; with COUNTED, read with the change count (into CHANGES) in
// one snapshot of its own when CONN is not inside a transaction. CHANGES is
// none otherwise.
template <class Read>
auto read_with_changes(sql::Connection& conn, bool counted, std::optional<std::int64_t>& changes, Read&& read)
    -> decltype(read()) {
  changes.reset();
  if (!counted || conn.in_transaction()) return read();
  return in_one_snapshot(conn, [&] {
    if (auto count = answer_changes(conn)) changes = *count;
    return read();
  });
}

// The list as stored in answer form, read in row id order; none when a row
// holds no stored answer (or not one as this program stores it), to be
// carried over from the list entries instead.
struct StoredAnswers {
  // The cache's count of changes to the answers and their copies, read in
  // the same snapshot as them; none when it could not be (the connection
  // was already inside a transaction).
  std::optional<std::int64_t> changes;
  std::vector<TextBlock> blocks;
  // Whether the list is long enough to be copied while its blocks are
  // given back: told by its first entry, the others all about as long.
  bool long_list = false;
  std::vector<StoredEntry> entries;
  TextPile times;
  bool newest_first = true;
  std::vector<std::int64_t> rowids;  // by entry
};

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
    if (stmt.column_type(0) != sql::ColumnType::Text) return std::optional<StoredAnswers>();
    const std::string_view payload = stmt.text_view(0);
    if (stored.entries.empty()) stored.long_list = payload.size() * expected > long_list_bytes;
    if (stored.blocks.empty() || stored.blocks.back().room() < payload.size()) {
      using Kind = TextBlock::Kind;
      // A short list's texts of a few megabytes in one block when its
      // entries are about as long as the first (the next, if any, as much
      // again).
      const std::size_t whole = payload.size() * expected + payload.size() * expected / 8;
      const Kind kind = stored.long_list ? Kind::Mapped : whole >= 2 * kLargePageBytes ? Kind::Large : Kind::Kept;
      const std::size_t room = kind == Kind::Large ? whole : kStoredBlockBytes;
      stored.blocks.emplace_back(std::max(room, payload.size()), kind);
    }
    StoredEntry& entry = stored.entries.emplace_back();
    entry.text = stored.blocks.back().add(payload);
    entry.size = payload.size();
    entry.block = static_cast<std::uint32_t>(stored.blocks.size() - 1);
    if (!find_stored_images(entry)) return std::optional<StoredAnswers>();
    stored.rowids.push_back(stmt.int64(2));
    keep_row_time(stmt, stored.times, stored.newest_first, expected);
  }
  return std::optional<StoredAnswers>(std::move(stored));
}

Result<std::optional<StoredAnswers>> read_stored_answers(sql::Connection& conn, std::size_t expected,
                                                         std::size_t long_list_bytes, bool counted) {
  std::optional<std::int64_t> changes;
  auto stored = read_with_changes(conn, counted, changes,
                                  [&] { return read_stored_answers_rows(conn, expected, long_list_bytes); });
  if (stored && *stored) (*stored)->changes = changes;
  return stored;
}

// The copies the answers carry, in row id order: each row's two references
// and copies (a NULL one kept as such).
struct CarriedCopies {
  static constexpr std::size_t kTexts = 4;  // first reference, first copy, second reference, second copy
  std::optional<std::int64_t> changes;      // as StoredAnswers's
  std::vector<std::int64_t> rowids;
  TextPile texts;
  std::vector<bool> null;  // by text
  std::string_view text(std::size_t row, std::size_t at) const { return texts[kTexts * row + at]; }
  bool is_null(std::size_t row, std::size_t at) const { return null[kTexts * row + at]; }
};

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
    for (int at = 1; at <= static_cast<int>(CarriedCopies::kTexts); ++at) {
      // A NULL column reads as no text at all.
      const std::string_view text = stmt.text_view(at);
      if (copies.texts.empty())
        copies.texts.reserve(CarriedCopies::kTexts * expected, 96 * CarriedCopies::kTexts * expected);
      copies.texts.add(text);
      copies.null.push_back(text.data() == nullptr);
    }
  }
  return copies;
}

Result<CarriedCopies> read_carried_copies(sql::Connection& conn, std::size_t expected, bool counted) {
  std::optional<std::int64_t> changes;
  auto copies = read_with_changes(conn, counted, changes, [&] { return read_carried_copies_rows(conn, expected); });
  if (copies) copies->changes = changes;
  return copies;
}

// Each stored entry's images whose copies COPIES carry for the references
// the entry holds: known, with their copies; how many are not.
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
      if (copies.text(at, 2 * m) != stored_reference(quoted, unescaped)) continue;
      entry.known[m] = true;
      if (copies.is_null(at, 2 * m + 1)) continue;
      const std::string_view copy = copies.text(at, 2 * m + 1);
      entry.copy[m] = copy.data();
      entry.copy_size[m] = static_cast<std::uint32_t>(copy.size());
    }
    for (unsigned m = 0; m < entry.images; ++m) unknown += entry.known[m] ? 0 : 1;
  }
  return unknown;
}

// The rows' order in the answer: newest first by TIMES, rows of one time
// in row id order. A list holds few times next to its rows (a replace gives
// every row the same one, each later change of a row its own): the rows are
// counted by time, the times ordered, and the rows dealt out in that order.
std::vector<std::size_t> newest_first_order(const TextPile& times, bool newest_first) {
  const std::size_t rows = times.size();
  std::vector<std::size_t> order(rows);
  if (newest_first) {
    for (std::size_t i = 0; i < rows; ++i) order[i] = i;
    return order;
  }
  std::unordered_map<std::string_view, std::uint32_t> known;
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> time_of(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string_view time = times[i];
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
  for (std::size_t i = 0; i < rows; ++i) order[starts[time_of[i]]++] = i;
  return order;
}

}  // namespace

Result<OwnedGamesAnswer> carried_owned_games_answer(const LocalCache& cache, ImageTexts& images) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  return carried_answer(conn, images, false);
}

namespace {

// The answer made from the stored answers and their copies; CHANGES, when
// given, receives the cache's count of changes they were read at when the
// answers and the copies were read at the same one and every image was
// shown from its carried copy (none otherwise).
Result<OwnedGamesAnswer> made_answer(const LocalCache& cache, sql::Connection& conn, ImageTexts& images,
                                     std::size_t long_list_bytes, std::optional<std::int64_t>* changes) {
  if (changes) changes->reset();
  const bool counted = changes != nullptr;
  // The stored answers in row id order, copied as they come; then, newest
  // first by the times kept beside, each entry's images looked up (a long
  // list shared out among a few threads, when the images may be asked from
  // several at once), and the entries copied into the answer, sized once,
  // with their images.
  PQ_TRY(const std::size_t expected, owned_rows_bound(conn, "SELECT max(rowid) FROM owned_game_answer"));
  // The images whose copies the rows carry are shown from them; the others
  // are looked up. The copies are read on a thread of their own, through a
  // connection of their own (not while the held connection is inside a
  // transaction, whose rows only it sees), while the answers are read.
  const bool copies = images.expect_copies(expected * 2);
  std::future<Result<CarriedCopies>> carried;
  if (copies && !(cache.held && *cache.held && cache.held->in_transaction())) {
    LocalCache own = cache;
    own.held.reset();
    try {
      carried = std::async(std::launch::async, [own = std::move(own), expected, counted]() -> Result<CarriedCopies> {
        PQ_TRY(auto copies_conn, open_cache_connection(own));
        return read_carried_copies(copies_conn, expected, counted);
      });
    } catch (const std::system_error&) {
      // No thread to spare: read after the answers.
    }
  }
  PQ_TRY(auto read, read_stored_answers(conn, expected, long_list_bytes, counted));
  if (!read) return carried_answer(conn, images, !copies);
  StoredAnswers& stored = *read;
  const std::size_t rows = stored.entries.size();
  std::optional<CarriedCopies> copies_read;
  bool all_carried = false;
  if (copies) {
    // Copies that do not read leave every image to be looked up.
    auto got = carried.valid() ? carried.get() : read_carried_copies(conn, expected, counted);
    if (got) copies_read.emplace(std::move(*got));
    const std::size_t unknown = copies_read ? take_carried_copies(stored, *copies_read) : stored.entries.size() * 2;
    if (unknown > 0) images.expect(unknown);
    all_carried = copies_read && unknown == 0;
  }

  const unsigned ranges = range_count(rows, kCopiedPerThread);
  const std::vector<std::size_t> order = newest_first_order(stored.times, stored.newest_first);

  // Images shown by the lookup's texts where it has them, else written
  // into the range's side text.
  std::vector<std::string> sides(ranges);
  std::vector<std::size_t> sizes(rows);
  auto show_range = [&](unsigned range, std::size_t first, std::size_t last) {
    std::string& side = sides[range];
    std::string text;
    std::string unescaped;
    for (std::size_t k = first; k < last; ++k) {
      StoredEntry& entry = stored.entries[order[k]];
      std::size_t size = entry.size;
      for (unsigned m = 0; m < entry.images; ++m) {
        // The image as stored, without its marks: the reference written as
        // the answer writes it.
        const std::string_view quoted(entry.text + entry.begin[m] + 1, entry.end[m] - entry.begin[m] - 2);
        const std::string_view reference = stored_reference(quoted, unescaped);
        ShownImage& shown = entry.shown[m];
        if (entry.known[m]) {
          const std::size_t from = side.size();
          using Kind = ImageTexts::CopyShown::Kind;
          const std::string_view path(entry.copy[m], entry.copy_size[m]);
          const auto how = entry.copy[m] ? images.copy_shown(reference, path, side) : ImageTexts::CopyShown{};
          if (how.kind == Kind::Written)
            shown = {nullptr, from, side.size() - from};
          else if (how.kind == Kind::Prefixed && how.skip <= path.size())
            shown = {how.prefix.data(), 0, how.prefix.size(), path.data() + how.skip, path.size() - how.skip};
          else
            shown = {quoted.data(), 0, quoted.size()};
        } else if (const auto lookup = images.quoted(reference)) {
          shown = {lookup->data(), 0, lookup->size()};
        } else {
          text.clear();
          if (images.shown(reference, text)) {
            const std::size_t from = side.size();
            json::append_quoted(side, text);
            shown = {nullptr, from, side.size() - from};
          } else {
            shown = {quoted.data(), 0, quoted.size()};
          }
        }
        size += shown.written_size() - (entry.end[m] - entry.begin[m]);
      }
      sizes[k] = size;
    }
  };
  if (ranges > 1 && images.ready_for_threads()) {
    in_ranges(rows, ranges, show_range);
  } else {
    for (unsigned range = 0; range < ranges; ++range)
      show_range(range, rows * range / ranges, rows * (range + 1) / ranges);
  }
  OwnedGamesAnswer answer;
  std::string& out = answer.text;
  // '[', the entries each followed by a comma but the last, ']'.
  std::size_t total = rows == 0 ? 2 : 1;
  for (const std::size_t size : sizes) total += size + 1;
  out.reserve(total);
  ask_for_large_pages(out.data(), out.capacity());
  // An entry copied to TO.
  auto copy_entry = [&](const StoredEntry& entry, const std::string& side, auto&& to) {
    std::size_t from = 0;
    for (unsigned m = 0; m < entry.images; ++m) {
      to(entry.text + from, entry.begin[m] - from);
      const ShownImage& image = entry.shown[m];
      to(image.quoted ? image.quoted : side.data() + image.from, image.size);
      if (image.tail) {
        to(image.tail, image.tail_size);
        to("\"", 1);
      }
      from = entry.end[m];
    }
    to(entry.text + from, entry.size - from);
  };
  if (stored.long_list) {
    std::vector<std::uint32_t> left(stored.blocks.size(), 0);
    for (const StoredEntry& entry : stored.entries) ++left[entry.block];
    out += '[';
    for (unsigned range = 0; range < ranges; ++range) {
      const std::string& side = sides[range];
      for (std::size_t k = rows * range / ranges; k < rows * (range + 1) / ranges; ++k) {
        if (k > 0) out += ',';
        const StoredEntry& entry = stored.entries[order[k]];
        copy_entry(entry, side, [&](const char* text, std::size_t size) { out.append(text, size); });
        if (--left[entry.block] == 0) stored.blocks[entry.block].release();
      }
    }
    out += ']';
  } else {
    // Where each entry starts; then the entries copied into their places
    // by a few threads, each its range.
    std::vector<std::size_t> starts(rows);
    std::size_t at = 1;
    for (std::size_t k = 0; k < rows; ++k) {
      starts[k] = at;
      at += sizes[k] + 1;
    }
    out.resize(total);
    out.front() = '[';
    out.back() = ']';
    char* const into = out.data();
    in_ranges(rows, ranges, [&](unsigned range, std::size_t first, std::size_t last) {
      const std::string& side = sides[range];
      for (std::size_t k = first; k < last; ++k) {
        char* to = into + starts[k];
        if (k + 1 < rows) to[sizes[k]] = ',';
        copy_entry(stored.entries[order[k]], side, [&](const char* text, std::size_t size) {
          std::memcpy(to, text, size);
          to += size;
        });
      }
    });
  }
  answer.games = rows;
  if (changes && all_carried && stored.changes && copies_read->changes == stored.changes) *changes = stored.changes;
  return answer;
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
