#pragma once
// What the cloud-save engine works with: the one bundle through which every
// step of a backup, a restore, a replay and a pass reaches the session, the
// engine's state, the account's cache and the transfer settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/session_access.hpp"
#include "cache_db/db.hpp"
#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "save_sync/records/queue_records.hpp"
#include "save_sync/settings.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {

// What the engine works with. The referenced objects outlive every run.
struct SaveEngine {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveEngine";
  api::SessionAccess* session = nullptr;
  SaveSyncState* state = nullptr;
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
  // The signed-in account's cache.
  std::function<Result<cache_db::LocalCache>()> open_cache;
  // This device's address towards the backend.
  std::function<Result<std::string>()> device_address;
  // Puts an operation into the offline queue (of the signed-in user).
  std::function<void(QueuedOp)> enqueue;
  // Starts a replay of that queue in the background; unset: none.
  std::function<void()> replay_queue;
  EmulatorSaveRules emulator_rules;
  // The Steam installations whose folders save templates may name (none
  // when unset).
  std::function<SteamRoots()> steam_roots;
  PlayWatch play;
  TransferSettings transfer;
  ArchiveLimits archive_limits;
  // Where restore journals are kept (beside the account's caches).
  std::filesystem::path journal_folder;
  // Handed to each restore as its StagedRestore::write_fault (tests set it).
  std::function<int(const std::filesystem::path& target)> restore_write_fault;
};

// The signed-in account's cache; "Not authenticated" without an opener.
inline Result<cache_db::LocalCache> open_account_cache(const SaveEngine& engine) {
  if (!engine.open_cache) return err("Not authenticated");
  return engine.open_cache();
}
// This device's address, or none when it is not known.
inline std::optional<std::string> known_device_address(const SaveEngine& engine) {
  if (!engine.device_address) return std::nullopt;
  auto address = engine.device_address();
  if (!address.ok()) return std::nullopt;
  return std::move(address).value();
}

// Now in whole seconds since 1970, on the engine's clock when it has one.
inline std::int64_t now_secs(const SaveEngine& engine) {
  return engine.clock ? engine.clock->unix_secs() : SystemClock::instance().unix_secs();
}

}  // namespace pq::save_sync
