#pragma once
// The watch of the save folders: which folders of which titles are watched
// (confirmed titles that may be backed up, their save folder and their state
// folder), a folder the system refuses to watch polled instead, and the
// handler that marks a watched folder changed when something below it
// changes. Re-arming is serialised, so one refresh's folders never end up
// beside another refresh's watcher.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/folder_watcher.hpp"
#include "save_sync/engine.hpp"

namespace pq::save_sync {

// The watcher's events: a created, changed or removed path marks the watched
// folder holding it changed; a rescan (events were lost) marks every watched
// or polled folder at or below the path it names, and the one holding it.
void on_save_folder_events(SaveSyncState& state, const std::vector<platform::FolderEvent>& batch);

class SaveWatch {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveWatch";

  explicit SaveWatch(std::shared_ptr<platform::FolderWatchService> service) : service_(std::move(service)) {}

  // Re-arms the watch from the rows of the signed-in account; nothing without
  // a usable session. With cloud saves off, the watch is taken down instead.
  Status refresh(const SaveEngine& engine);
  // Whether the last refresh left folders watched or polled.
  bool armed() const {
    std::lock_guard lock(refresh_mutex_);
    return armed_;
  }

 private:
  mutable std::mutex refresh_mutex_;
  bool armed_ = false;
  std::shared_ptr<platform::FolderWatchService> service_;
};

}  // namespace pq::save_sync
