#include "save_sync/state.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "framework/app.hpp"
#include "framework/store.hpp"
#include "platform/folder_watcher.hpp"
#include "save_sync/log_target.hpp"

namespace pq::save_sync {

namespace {

template <class T>
T copy_under(std::mutex& m, const T& value) {
  std::lock_guard lock(m);
  return value;
}

}  // namespace

std::vector<std::filesystem::path> path_components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part);
  return out;
}

bool is_rejected_folder(const std::vector<std::filesystem::path>& rejected, const std::filesystem::path& folder) {
  return std::any_of(rejected.begin(), rejected.end(), [&](const auto& r) { return same_folder(r, folder); });
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

bool folder_contains(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto f = path_components(folder);
  auto p = path_components(path);
  if (f.size() > p.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i].native() != p[i].native()) return false;
  return true;
}

CancelFlag CancelFlag::fresh() {
  CancelFlag flag;
  flag.flag_ = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

void CloudSavesSwitch::change(bool on, const std::function<void()>& write) {
  std::lock_guard lock(write_mutex_);
  on_.store(on);
  if (write) write();
}

CancelFlag SubjectSyncs::begin(const std::string& subject) {
  std::lock_guard lock(mutex_);
  if (syncing_.contains(subject)) return {};
  auto flag = CancelFlag::fresh();
  syncing_.emplace(subject, flag);
  return flag;
}

void SubjectSyncs::end(const std::string& subject) {
  std::lock_guard lock(mutex_);
  syncing_.erase(subject);
}

bool SubjectSyncs::cancel(const std::string& subject) {
  std::lock_guard lock(mutex_);
  auto it = syncing_.find(subject);
  if (it == syncing_.end()) return false;
  it->second.raise();
  return true;
}

bool SubjectSyncs::is_syncing(const std::string& subject) const {
  std::lock_guard lock(mutex_);
  return syncing_.contains(subject);
}

void SubjectSyncs::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [subject, flag] : syncing_) flag.raise();
}

void SaveFolders::replace(std::vector<WatchedFolder> watched, std::vector<WatchedFolder> polled) {
  std::lock_guard lock(mutex_);
  watched_ = std::move(watched);
  polled_ = std::move(polled);
  std::erase_if(stamps_, [&](const auto& entry) {
    for (const auto& p : polled_)
      if (same_folder(p.folder, entry.first)) return false;
    return true;
  });
}

std::vector<WatchedFolder> SaveFolders::watched() const { return copy_under(mutex_, watched_); }
std::vector<WatchedFolder> SaveFolders::polled() const { return copy_under(mutex_, polled_); }

std::optional<std::filesystem::path> SaveFolders::folder_for_path(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return folder_for_path_locked(path);
}

std::optional<std::filesystem::path> SaveFolders::folder_for_path_locked(const std::filesystem::path& path) const {
  std::optional<std::filesystem::path> best;
  std::size_t best_depth = 0;
  for (const auto* list : {&watched_, &polled_}) {
    for (const auto& entry : *list) {
      if (!folder_contains(entry.folder, path)) continue;
      std::size_t depth = path_components(entry.folder).size();
      if (!best || depth >= best_depth) {
        best = entry.folder;
        best_depth = depth;
      }
    }
  }
  return best;
}

std::vector<std::string> SaveFolders::subjects_for(const std::filesystem::path& path) const {
  std::vector<WatchedFolder> all = watched();
  for (auto& p : polled()) all.push_back(std::move(p));
  std::vector<const WatchedFolder*> matches;
  std::size_t deepest = 0;
  for (const auto& entry : all) {
    if (!folder_contains(entry.folder, path)) continue;
    matches.push_back(&entry);
    deepest = std::max(deepest, path_components(entry.folder).size());
  }
  std::vector<std::string> out;
  for (const auto* entry : matches) {
    if (path_components(entry->folder).size() != deepest) continue;
    if (std::find(out.begin(), out.end(), entry->subject) == out.end()) out.push_back(entry->subject);
  }
  return out;
}

void SaveFolders::poll_unless_covered(const std::filesystem::path& folder, const std::string& subject) {
  std::lock_guard lock(mutex_);
  if (folder_for_path_locked(folder)) return;
  for (const auto& p : polled_)
    if (same_folder(p.folder, folder)) return;
  polled_.push_back({folder, subject});
}

std::optional<std::uint64_t> SaveFolders::stamp(const std::filesystem::path& folder) const {
  std::lock_guard lock(mutex_);
  auto it = stamps_.find(folder);
  if (it == stamps_.end()) return std::nullopt;
  return it->second;
}

void SaveFolders::set_stamp(const std::filesystem::path& folder, std::uint64_t stamp) {
  std::lock_guard lock(mutex_);
  stamps_[folder] = stamp;
}

void WatcherSlot::replace(std::unique_ptr<platform::FolderWatcher> watcher) {
  std::lock_guard lock(mutex_);
  if (watcher_) watcher_->stop();
  watcher_ = std::move(watcher);
}

bool WatcherSlot::active() const {
  std::lock_guard lock(mutex_);
  return watcher_ != nullptr;
}

void WatcherSlot::stop() {
  std::unique_ptr<platform::FolderWatcher> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(watcher_);
  }
  if (old) old->stop();
}

void ChangedFolders::mark(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  changed_[folder] = std::chrono::steady_clock::now();
}

std::map<std::filesystem::path, MonotonicTime> ChangedFolders::snapshot() const { return copy_under(mutex_, changed_); }

std::vector<std::filesystem::path> ChangedFolders::take_quiet(MonotonicTime now, std::chrono::seconds quiet) {
  std::vector<std::filesystem::path> out;
  std::lock_guard lock(mutex_);
  for (auto it = changed_.begin(); it != changed_.end();) {
    if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= quiet) {
      out.push_back(it->first);
      it = changed_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void ChangedFolders::clear() {
  std::lock_guard lock(mutex_);
  changed_.clear();
}

bool LaunchWatches::add(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.insert(id).second;
}

void LaunchWatches::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

void SaveSyncState::replace_watch(std::vector<WatchedFolder> watched, std::vector<WatchedFolder> polled,
                                  std::unique_ptr<platform::FolderWatcher> watcher) {
  folders.replace(std::move(watched), std::move(polled));
  this->watcher.replace(std::move(watcher));
}

void SaveSyncState::stop_for_user_change() {
  syncs.cancel_all();
  changed.clear();
}

void SaveSyncState::queue_pending_once(const std::filesystem::path& folder, const std::string& subject) {
  folders.poll_unless_covered(folder, subject);
  changed.mark(folder);
}

namespace {

std::shared_ptr<fw::Store> open_prefs(fw::StorePlugin* plugin) {
  if (!plugin) return nullptr;
  std::filesystem::path folder = roaming_app_data_dir();
  if (folder.empty() || !folder.is_absolute()) return nullptr;
  return plugin->open(folder / std::string(kPrefsFile));
}

}  // namespace

bool load_cloud_saves_flag(const fw::Store* store) {
  if (!store) return false;
  auto value = store->get(kCloudSavesKey);
  return value && value->is_bool() && value->as_bool();
}

bool load_cloud_saves_flag(fw::App& app) {
  auto store = open_prefs(fw::store_plugin(app));
  return load_cloud_saves_flag(store.get());
}

void save_cloud_saves_flag(SaveSyncState& state, const std::shared_ptr<fw::Store>& store, bool on) {
  state.cloud_saves.change(on, [&] {
    if (!store) return;
    auto value = store->get(kCloudSavesKey);
    if (value && value->is_bool() && value->as_bool() == on) return;
    store->set(std::string(kCloudSavesKey), json::Value(on));
    if (auto saved = store->save(); !saved.ok())
      log::error(kTarget, "[save_sync] failed to persist the cloud saves flag: {}", saved.error());
  });
}

void save_cloud_saves_flag(SaveSyncState& state, bool on) {
  save_cloud_saves_flag(state, open_prefs(state.store_plugin), on);
}

std::optional<std::string> path_to_string_opt(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return utf8_lossy(path->native());
}

bool opt_string_equals(std::optional<std::pair<std::string, std::string>> pair, std::string_view text) {
  return pair && pair->second == text;
}

}  // namespace pq::save_sync
