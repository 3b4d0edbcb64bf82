#pragma once
// The made answer: the list answered from the stored answers and the copies
// they carry, as a serve makes it when no kept list is current.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/result.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db::owned_list {

// CHANGES, when given, receives the cache's count of changes they were read
// at when the answers and the copies were read at the same one and every
// image was shown from its carried copy (none otherwise). A row without its
// stored answer has the whole list carried over instead (carried_answer).
Result<OwnedGamesAnswer> made_answer(const LocalCache& cache, sql::Connection& conn, ImageTexts& images,
                                     std::size_t long_list_bytes, std::optional<std::int64_t>* changes);

}  // namespace pq::cache_db::owned_list
