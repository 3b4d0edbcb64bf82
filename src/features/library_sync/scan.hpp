#pragma once
// The library scan of other launchers' games, one step after the other:
//   detect  each source's games (on the blocking pool), less those the user
//           removed, with a progress event before and after each source;
//   merge   them with the mirror: a game found again keeps what the user set
//           for it, a game not found keeps its entry, marked installed or not
//           again when its source was scanned;
//   store   every entry, and fetch the covers;
//   sync    the account's library: the entries sent, the answer's removals
//           and games taken in (offline, the request waits in the queue);
//   arm     the save states refreshed and the save-folder watch armed, or
//           brought down with cloud saves off; the storage view woken.
// A step that fails after the store is logged and named in the answer's step.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "records/mirror_entry.hpp"
#include "runtime/task.hpp"
#include "save_sync/records/state_records.hpp"

namespace pq::cache_db {
struct LocalCache;
}
namespace pq::emulators {
class EmulatorState;
}
namespace pq::game_folders {
class FolderIndexCache;
}
namespace pq::local_storage {
class LocalStorageState;
}
namespace pq::save_sync {
struct SaveEngine;
class SaveSyncState;
class SaveWatch;
struct SyncPass;
}  // namespace pq::save_sync
namespace pq::web_stores {
class LocalStores;
}

namespace pq::library_sync {

// What the scan runs over: the program's managed state.
struct LibraryScanParts {
  std::shared_ptr<api::FeatureContext> features;
  std::shared_ptr<save_sync::SaveSyncState> state;
  std::shared_ptr<const save_sync::SaveEngine> engine;
  std::shared_ptr<game_folders::FolderIndexCache> index;
  std::shared_ptr<emulators::EmulatorState> emulators;
  std::shared_ptr<const save_sync::SyncPass> pass;
  std::shared_ptr<save_sync::SaveWatch> watch;
  std::shared_ptr<local_storage::LocalStorageState> storage;
  std::shared_ptr<web_stores::LocalStores> local_stores;  // the page's preferences
};

// What the page asks: the sources (all when none), the cloud-saves switch
// (kept as the user's choice) and whether emulators' games count.
struct LibraryScanAsk {
  std::optional<std::vector<records::LibrarySource>> sources;
  bool cloud_saves = false;
  bool emulators = false;
};

rt::Task<Result<save_sync::ScanSummary>> run_library_scan(LibraryScanParts parts, LibraryScanAsk ask);

// Fetches the covers of the games just stored; nothing for no address.
void prefetch_covers(const cache_db::LocalCache& cache, std::vector<std::string> urls);

}  // namespace pq::library_sync
