#pragma once
// Whether a title is being played now, and the backup that follows a change
// of a title's save folder: it re-reads the title, then backs it up when its
// folder needs it, or else stores the state the folder now shows.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cache_db/db.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/settings.hpp"

namespace pq::save_sync {

// True while the title's game runs: observed, or (for a row with a game id
// and a signed-in user) holding an open play session.
bool is_game_in_play(const PlayWatch& watch, const SaveState& row);

// What the folder-change backup works with. The two engine steps are given
// by the engine; an unset one is skipped.
struct FolderChangeBackup {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::FolderChangeBackup";
  SaveSyncState* state = nullptr;  // the cloud-saves switch and the syncs running
  EventSink* events = nullptr;
  std::function<Result<cache_db::LocalCache>()> open_cache;
  // Re-reads the title's cloud record into its row.
  std::function<rt::Task<Status>(std::string subject)> refresh_subject;
  // The engine's backup of one title.
  std::function<rt::Task<Status>(std::string subject)> backup_subject;
  // The external titles kept out of cloud saves.
  std::function<std::set<std::string>(const cache_db::LocalCache&)> excluded_subjects;
};

// With the switch on: refreshes the subject, and when its row may be backed
// up now, backs it up if its folder shows "synced" or "never"; any other
// state is stored when it differs from the stored one. Failures are logged.
rt::Task<void> backup_after_folder_change(std::shared_ptr<const FolderChangeBackup> engine, std::string subject);
// Starts it on the runtime without waiting for it.
void spawn_backup_after_folder_change(rt::Runtime& runtime, std::shared_ptr<const FolderChangeBackup> engine,
                                      std::string subject);

}  // namespace pq::save_sync
