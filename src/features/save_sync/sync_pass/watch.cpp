/*
 * Arms folder watchers for the saves of the signed-in account and turns their events into change
 * marks. `refresh` filters the cached rows, resolves each one to its root folders, asks the
 * service for a watcher per distinct root, and passes the watched list, the polled list and the
 * watchers to the shared state in one call. The watchers' callbacks look folders up in that same
 * state, so they carry no lists of their own. They hold a plain pointer to the state, which must
 * outlive the watchers.
 */
#include "save_sync/sync_pass/watch.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/try.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

// The watchers of every root, stopped together.
class RootWatchers final : public platform::FolderWatcher {
 public:
  void add(std::unique_ptr<platform::FolderWatcher> w) { watchers_.push_back(std::move(w)); }
  void stop() override {
    for (auto& w : watchers_) w->stop();
  }
  ~RootWatchers() override { stop(); }

 private:
  std::vector<std::unique_ptr<platform::FolderWatcher>> watchers_;
};

// Compares paths element by element as written, without touching the disk, so two spellings of one
// folder count as two roots.
bool listed(const std::vector<WatchedFolder>& list, const fs::path& root) {
  return std::any_of(list.begin(), list.end(), [&](const WatchedFolder& w) { return w.folder == root; });
}

}  // namespace

void on_save_folder_events(SaveSyncState& state, const std::vector<platform::FolderEvent>& batch) {
  for (const auto& event : batch) {
    if (event.kind == platform::FolderEvent::Kind::Rescan) {
      std::vector<fs::path> roots;
      for (const auto& w : state.folders.watched()) roots.push_back(w.folder);
      for (const auto& w : state.folders.polled()) roots.push_back(w.folder);
      for (const auto& root : roots)
        if (folder_contains(event.path, root)) state.changed.mark(root);
      if (auto holding = state.folders.folder_for_path(event.path)) state.changed.mark(*holding);
      continue;
    }
    if (auto root = state.folders.folder_for_path(event.path)) state.changed.mark(*root);
  }
}

Status SaveWatch::refresh(const SaveEngine& engine) {
  std::lock_guard serialised(refresh_mutex_);
  // These early returns report success and leave an earlier watch and `armed_` as they were; only
  // switching cloud saves off takes the watch down.
  if (!engine.session || !engine.session->backend_user_id()) return {};
  if (!engine.open_cache || !engine.state) return {};
  if (!engine.state->cloud_saves.on()) {
    engine.state->replace_watch({}, {}, nullptr);
    armed_ = false;
    return {};
  }
  PQ_TRY(auto cache, engine.open_cache());
  clear_version_staging(cache, *engine.state);
  PQ_TRY(auto rows, cache_db::load_save_states(cache));
  if (!service_) return err("Failed to watch the save folders: no watch service");
  const auto excluded = cloud_excluded_subjects(cache);

  SaveSyncState* state = engine.state;
  auto watchers = std::make_unique<RootWatchers>();
  std::vector<WatchedFolder> watched, polled;
  for (const auto& row : rows) {
    if (row.detection != "confirmed") continue;
    if (blocked_by_portability(row)) continue;
    if (excluded.contains(row.subject)) continue;
    const SyncState s = parse_sync_state(row.state);
    // A retryable row stays watched even in these two states.
    if (!row.retryable && (s == SyncState::Error || s == SyncState::CloudOnly)) continue;
    std::error_code ec;
    // The error code keeps a missing or unreadable folder from throwing; its row is skipped and
    // gets no watch until another refresh finds the folder.
    if (!row.save_path || !fs::is_directory(*row.save_path, ec)) continue;
    auto location = save_blocks::save_location(
        *row.save_path, row.state_path ? std::optional<fs::path>(*row.state_path) : std::nullopt);
    std::vector<fs::path> roots;
    roots.push_back(location.save_folder);
    if (location.state_folder && fs::is_directory(*location.state_folder, ec)) roots.push_back(*location.state_folder);
    for (const auto& root : roots) {
      // Two subjects may share a root: the second gets its own list entry but no second watcher,
      // so one change is not delivered twice.
      if (listed(watched, root)) {
        watched.push_back({root, row.subject});
        continue;
      }
      if (listed(polled, root)) {
        polled.push_back({root, row.subject});
        continue;
      }
      // A null watcher and an exception both end in polling; `why` keeps its default text when the
      // service returns null without throwing.
      std::unique_ptr<platform::FolderWatcher> w;
      std::string why = "the folder could not be watched";
      try {
        w = service_->watch(
            root, [state](std::vector<platform::FolderEvent> batch) { on_save_folder_events(*state, batch); });
      } catch (const std::exception& e) {
        why = e.what();
      }
      if (w) {
        watchers->add(std::move(w));
        watched.push_back({root, row.subject});
      } else {
        log::error(kTarget, "[save_sync] cannot watch {} ({}); falling back to polling", root.string(), why);
        polled.push_back({root, row.subject});
      }
    }
  }
  // Must come before the moves below, which leave both lists in an unspecified state.
  armed_ = !watched.empty() || !polled.empty();
  state->replace_watch(std::move(watched), std::move(polled), std::move(watchers));
  return {};
}

}  // namespace pq::save_sync
