#pragma once
// The library as the web interface shows it: one item per owned game of the
// cached list, then one per game of the external mirror, built from local
// data only (the cache, the ratings, the forgotten games, Windows' record of
// when a game's executables were last used, and, with cloud saves on, the
// save rows). With cloud saves on it also arms the save-folder watch when
// none runs.
#include <memory>
#include <vector>

#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "runtime/task.hpp"
#include "save_sync/records/state_records.hpp"

namespace pq::library_sync {

rt::Task<Result<std::vector<save_sync::LibraryItem>>> build_library_items(fw::AppHandle app,
                                                                          std::shared_ptr<api::FeatureContext> features,
                                                                          bool cloud_saves, bool emulators);

}  // namespace pq::library_sync
