/*
 * Turns a list entry's JSON into its stored answer and writes that to the database. make_answer
 * rewrites the entry with its two images marked, then reads the references back out of the result.
 * AnswerStore updates the answer's row first and then its row of copies, looking the registered
 * paths up in the same statement. It opens no transaction, so a caller that needs both writes to
 * stand or fall together must hold one.
 */
#include "cache_db/owned_list/stored_form.hpp"

#include "cache_db/db.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "records/owned_game.hpp"

namespace pq::cache_db::owned_list {

std::string now_text() { return cache_timestamp(SystemClock::instance().now_utc()); }

Status rolled_back(sql::Connection& conn, Status failure) {
  // SQLite ends the transaction by itself on some errors, so it is checked first. The rollback's
  // own result is dropped to let the caller see the first failure.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return failure;
}

// QUOTED must include both quotes, so at least two bytes. The result points into QUOTED or, after
// unescaping, into UNESCAPED, where the next call may overwrite it: "a\/b" gives a/b from the
// buffer. A string that does not parse gives its raw content.
std::string_view stored_reference(std::string_view quoted, std::string& unescaped) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  auto text = json::from_text<std::string>(quoted);
  if (!text.ok()) return inner;
  unescaped = std::move(*text);
  return unescaped;
}

namespace {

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
  // Takes the members of other types or records; the plain overloads above win for the two string
  // types of Game.
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }
};

}  // namespace

void make_answer(std::string_view list_payload, json::Transcoder& transcoder, MadeAnswer& made) {
  // MADE is reused from entry to entry, so the last one's references go even when this one fails.
  made.references.clear();
  std::string out;
  out.reserve(list_payload.size() + list_payload.size() / 8);
  if (!transcoder.transcode<records::OwnedGameShort>(list_payload, out, StoreListImages{})) {
    made.payload.reset();
    return;
  }
  // In the order the images lie in the text (the members are read in the
  // entry's order, written in the record's).
  std::string unescaped;
  for (std::size_t open = out.find(kStoredImageOpen); open != std::string::npos;
       open = out.find(kStoredImageOpen, open + 1)) {
    const std::size_t close = out.find(kStoredImageClose, open);
    if (close == std::string::npos || close - open < 3) break;
    made.references.emplace_back(stored_reference(std::string_view(out).substr(open + 1, close - open - 1), unescaped));
  }
  made.payload = std::move(out);
}

Status AnswerStore::store(sql::Connection& conn, std::string_view id, std::string_view list_payload) {
  make_answer(list_payload, transcoder_, made_);
  return store(conn, id, made_);
}

// An entry without a payload returns success and writes nothing, leaving what the row already
// held.
Status AnswerStore::store(sql::Connection& conn, std::string_view id, const MadeAnswer& made) {
  if (!made.payload) return {};
  const auto& payload = made.payload;
  const auto& references = made.references;
  // Prepared on the first write and kept, so later calls must pass the same connection.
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
    // One reference fills ?2 and leaves ?3 NULL; three leave both NULL. The NULL is bound outright
    // because SQLite keeps old bindings across a reset, and the previous entry's reference would
    // remain.
    if (references.size() <= 2 && static_cast<std::size_t>(m) < references.size())
      copies_->bind(2 + m, references[m]);
    else
      copies_->bind_null(2 + m);
  }
  if (auto st = copies_->run(); !st.ok()) return err("Failed to store the library answer: " + st.error());
  return {};
}

}  // namespace pq::cache_db::owned_list
