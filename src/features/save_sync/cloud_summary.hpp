#pragma once
// The cloud summary a row caches: read from its column, made from a title's
// cloud record, and the player's exclusions it holds. The rows (rows/) and
// the transfer's layouts (transfer/units.hpp) both read it.
#include <optional>
#include <string>
#include <vector>

#include "cache_db/save_state.hpp"
#include "save_sync/records/cloud_records.hpp"

namespace pq::save_sync {

// None when the row has no summary or it does not decode.
std::optional<CloudSaveSummary> parse_save_summary(const cache_db::SaveSyncRow& row);
CloudSaveSummary summary_of_detail(const CloudSaveDetail& detail);
// The player's exclude patterns of the cached summary; empty without one.
std::vector<std::string> cached_player_exclude(const cache_db::SaveSyncRow& row);

}  // namespace pq::save_sync
