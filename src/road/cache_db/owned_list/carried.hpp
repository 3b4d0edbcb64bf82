#pragma once
// The carried answer: the list answered from the rows' list entries, each
// read and written again with its images shown (a cache whose rows hold no
// stored answers yet, or one another program wrote).
#include "cache_db/owned_list/owned_games.hpp"
#include "core/result.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db::owned_list {

// IMAGES were told what to expect when TOLD.
Result<OwnedGamesAnswer> carried_answer(sql::Connection& conn, ImageTexts& images, bool told);

}  // namespace pq::cache_db::owned_list
