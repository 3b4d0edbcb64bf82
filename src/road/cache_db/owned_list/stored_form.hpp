#pragma once
// The write side's own parts: the stored answer of a list entry (the entry as
// the list answer writes it, its two images marked) and the writer that keeps
// it, with its images' registered copies, beside the entry's row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/transcode.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db::owned_list {

// The cache's time now, as rows are stamped.
std::string now_text();

// A failed step inside a transaction: the whole transaction is undone.
Status rolled_back(sql::Connection& conn, Status failure);

// An entry's stored answer: the entry as the list answer writes it, with
// its own game's main image and icon each written as the answer writes them
// when shown as they are, between a byte no written JSON text holds (a
// control character, which a string always escapes) and another.
inline constexpr char kStoredImageOpen = '\x03';
inline constexpr char kStoredImageClose = '\x04';

// The lookup text of a stored image, written as the JSON string QUOTED:
// its content, unescaped when it holds an escape.
std::string_view stored_reference(std::string_view quoted, std::string& unescaped);

// The stored answer of a list entry, made apart from its write: none when
// the entry's text is not carried over (the row is then served from
// list_payload), and its images' references in the order they lie in it.
struct MadeAnswer {
  std::optional<std::string> payload;
  std::vector<std::string> references;
};
void make_answer(std::string_view list_payload, json::Transcoder& transcoder, MadeAnswer& made);

// Writes the stored answer of the owned_game row ID, whose list entry is
// LIST_PAYLOAD (its owned_game_answer row was made by the cache's triggers),
// with its images' references and their registered copies as media_cache
// holds them now (the triggers there keep them from then on).
class AnswerStore {
 public:
  Status store(sql::Connection& conn, std::string_view id, std::string_view list_payload);
  // The same with the entry's answer already made from it (make_answer).
  Status store(sql::Connection& conn, std::string_view id, const MadeAnswer& made);

 private:
  json::Transcoder transcoder_;
  MadeAnswer made_;
  std::optional<sql::Statement> update_;
  std::optional<sql::Statement> copies_;
};

}  // namespace pq::cache_db::owned_list
