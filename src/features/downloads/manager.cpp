#include "downloads/manager.hpp"

#include <algorithm>
#include <system_error>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/log.hpp"
#include "core/white_space.hpp"
#include "downloads/install_job.hpp"
#include "downloads/staging_removal.hpp"
#include "downloads/verify.hpp"
#include "events/event.hpp"
#include "runtime/blocking_job.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

namespace {

DownloadJobStatus running_status(bool is_update) {
  return is_update ? DownloadJobStatus::Updating : DownloadJobStatus::Downloading;
}

}  // namespace

Result<fs::path> DownloadManager::ensure_download_root(const api::FeatureContext& f) {
  if (download_root_) return *download_root_;
  PQ_TRY_STATUS(prepare_download_folders(f.app_data));
  // Staging folders a finished job set aside and an earlier run did not
  // get to empty.
  remove_leftovers(f.app_data);
  jobs_ = load_persisted_jobs(f.app_data);
  install_folders_ = load_install_folders(f.app_data);
  // No task of an earlier run waits for the network any more: such a job
  // is paused, as a restart leaves it, until it is resumed.
  for (auto& [id, job] : jobs_)
    if (job.error == kWaitingForNetwork) job.error.reset();
  download_root_ = f.app_data;
  return f.app_data;
}

DownloadProgressEvent DownloadManager::progress_record(const PersistedJob& job, double current_speed) const {
  auto peak = peak_speeds_.find(job.id);
  DownloadProgressEvent ev;
  ev.id = job.id;
  ev.game_id = job.game_id;
  ev.owned_game_id = job.owned_game_id;
  ev.title = job.title;
  ev.cover = job.cover;
  ev.status = job.status;
  ev.progress = job.total_bytes == 0
                    ? 0.0
                    : 100.0 * static_cast<double>(job.downloaded_bytes) / static_cast<double>(job.total_bytes);
  ev.downloaded_bytes = job.downloaded_bytes;
  ev.total_bytes = job.total_bytes;
  ev.current_speed_bps = current_speed;
  ev.peak_speed_bps = peak == peak_speeds_.end() ? 0.0 : peak->second;
  ev.error = job.error;
  ev.is_update = job.is_update;
  return ev;
}

void DownloadManager::save_after_change() {
  if (!download_root_) return;
  if (auto st = save_jobs(*download_root_, jobs_); !st.ok())
    log::warn(kLogTarget, "Failed to save the download list: {}", st.error());
}

void DownloadManager::record_progress(const api::FeatureContext& f, const std::string& id, std::uint64_t downloaded,
                                      double speed) {
  double& peak = peak_speeds_[id];
  peak = std::max(peak, speed);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  // The figure shown never goes back (see record_start of the install job).
  it->second.downloaded_bytes = std::max(it->second.downloaded_bytes, downloaded);
  // The chunks in flight at a pause still come in: the figure they leave is
  // saved, so the job shows the same after a restart.
  if (it->second.status == DownloadJobStatus::Paused) save_after_change();
  (void)events::emit(f.events, kDownloadProgress, progress_record(it->second, speed));
}

fs::path DownloadManager::library_in_state() const {
  return library_dir_ ? *library_dir_ : default_library_dir(download_root_.value_or(fs::path()));
}

Result<fs::path> DownloadManager::install_dir_in_state(std::string_view game_id) const {
  if (auto it = install_folders_.find(std::string(game_id)); it != install_folders_.end()) return it->second;
  return install_folder(library_in_state(), game_id);
}

void DownloadManager::record_install_folder(const std::string& game_id, const fs::path& folder) {
  auto [it, added] = install_folders_.insert_or_assign(game_id, folder);
  (void)it;
  (void)added;
  if (!download_root_) return;
  if (auto st = save_install_folders(*download_root_, install_folders_); !st.ok())
    log::warn(kLogTarget, "Failed to save the install folders: {}", st.error());
}

void DownloadManager::spawn_job(Features f, const PersistedJob& job) {
  const std::uint64_t generation = next_generation_++;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto pause = std::make_shared<std::atomic<bool>>(false);
  // A run still standing under this id (a paused one) is stopped: only the
  // new run may touch the job from now on.
  if (auto old = controls_.find(job.id); old != controls_.end()) {
    old->second.cancel->store(true);
    old->second.pause->store(false);
  }
  controls_[job.id] = Control{cancel, pause, generation};
  owners_[job.id] = generation;
  auto* runtime = rt::Runtime::current();
  runtime->spawn(run_download_job(shared_from_this(), std::move(f), job, JobFlags{cancel, pause, generation}),
                 "download job");
}

rt::Task<bool> DownloadManager::game_running(std::string game_id, std::filesystem::path folder) {
  RunningCheck check;
  {
    std::lock_guard lock(hook_mu_);
    check = running_check_;
  }
  if (!check) co_return false;
  auto look = [check = std::move(check), game_id = std::move(game_id), folder = std::move(folder)]() -> bool {
    try {
      return check(game_id, folder);
    } catch (...) {
      return false;  // a failed look counts as nothing running
    }
  };
  co_return co_await rt::run_blocking(std::move(look));
}

rt::Task<api::ApiResult<DownloadProgressEvent>> DownloadManager::start_game_download(Features f, std::string game_id,
                                                                                     std::string title,
                                                                                     std::string cover) {
  PQ_CO_TRY(auto path, api::api_path("/downloads/games/{}/target", game_id));
  path = api::with_query(std::move(path), {{"platform", kTargetPlatform}});
  PQ_CO_TRY(auto target, co_await api::authorized_get<TargetResponse>(f->session, std::move(path)));
  const bool is_update = target.action == "update";
  const std::string id = game_id + ":" + target.target_build.id;
  // An update, a repair or a reinstall writes into the install folder: not
  // under the running game.
  if (auto folder = co_await game_install_path(f, game_id); folder.ok()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*folder, ec) && co_await game_running(game_id, *folder))
      co_return err(std::string(kCloseTheGameToUpdate));
  }

  auto guard = co_await lock_.lock();
  PQ_CO_TRY(auto root, ensure_download_root(*f));
  if (auto it = jobs_.find(id); it != jobs_.end() && is_active(it->second.status))
    co_return progress_record(it->second, 0.0);

  PersistedJob job{id,
                   target.game_id,
                   target.owned_game_id,
                   std::move(title),
                   std::move(cover),
                   target.target_build.id,
                   running_status(is_update),
                   is_update,
                   0,
                   target.target_build.total_bytes,
                   std::nullopt};
  jobs_[id] = job;
  PQ_CO_TRY_STATUS(save_jobs(root, jobs_));
  spawn_job(f, job);
  co_return progress_record(job, 0.0);
}

rt::Task<Result<std::vector<DownloadProgressEvent>>> DownloadManager::list_downloads(Features f) {
  auto guard = co_await lock_.lock();
  PQ_CO_TRY(auto root, ensure_download_root(*f));
  (void)root;
  std::vector<DownloadProgressEvent> list;
  list.reserve(jobs_.size());
  for (const auto& [id, job] : jobs_) list.push_back(progress_record(job, 0.0));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  co_return list;
}

rt::Task<Result<DownloadProgressEvent>> DownloadManager::get_download_progress(Features f, std::string id) {
  PQ_CO_TRY(auto list, co_await list_downloads(f));
  for (auto& ev : list)
    if (ev.id == id) co_return std::move(ev);
  co_return err(std::string(kDownloadNotFound));
}

rt::Task<void> DownloadManager::pause_download(Features f, std::string id) {
  auto guard = co_await lock_.lock();
  if (auto c = controls_.find(id); c != controls_.end()) c->second.pause->store(true);
  record_status(*f, id, [](PersistedJob& j) {
    j.status = DownloadJobStatus::Paused;
    // Paused by the user now, not waiting for the network.
    if (j.error == kWaitingForNetwork) j.error.reset();
  });
}

rt::Task<Status> DownloadManager::resume_download(Features f, std::string id) {
  auto guard = co_await lock_.lock();
  auto it = jobs_.find(id);
  if (it == jobs_.end()) co_return err(std::string(kDownloadNotFound));
  const PersistedJob copy = it->second;
  if (auto c = controls_.find(id); c != controls_.end()) {
    c->second.pause->store(false);
    // A job waiting for the network tries again at once.
    record_status(*f, id, [](PersistedJob& j) {
      j.status = running_status(j.is_update);
      if (j.error == kWaitingForNetwork) j.error.reset();
    });
    co_return Status{};
  }
  it->second.status = running_status(it->second.is_update);
  it->second.error.reset();
  spawn_job(f, copy);
  co_return Status{};
}

rt::Task<void> DownloadManager::cancel_download(Features f, std::string id) {
  auto guard = co_await lock_.lock();
  if (auto c = controls_.find(id); c != controls_.end()) {
    c->second.cancel->store(true);
    c->second.pause->store(false);
    controls_.erase(c);
  }
  auto it = jobs_.find(id);
  if (it == jobs_.end()) co_return;
  // The page sees the job end cancelled, then it leaves the list, and what
  // it had fetched leaves the disk: a cancelled download keeps nothing. The
  // staging folder is set aside under the lock, so a start of the same job
  // right after makes a fresh one; a task still stopping writes its last
  // chunk into the folder set aside.
  it->second.status = DownloadJobStatus::Cancelled;
  (void)events::emit(f->events, kDownloadProgress, progress_record(it->second, 0.0));
  jobs_.erase(it);
  peak_speeds_.erase(id);
  save_after_change();
  if (!download_root_) co_return;
  auto staging = staging_folder(*download_root_, id);
  if (!staging.ok()) co_return;
  auto set_staging_aside = [folder = *staging, root = *download_root_]() -> std::optional<fs::path> {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    auto aside = set_aside(folder, root);
    if (!aside) remove_folder_now(folder);
    return aside;
  };
  auto aside = co_await rt::run_blocking(std::move(set_staging_aside));
  if (aside) rt::Runtime::current()->spawn(remove_set_aside(std::move(*aside)), "staging removal");
}

rt::Task<Status> DownloadManager::clear_completed_downloads(Features f) {
  auto guard = co_await lock_.lock();
  PQ_CO_TRY(auto root, ensure_download_root(*f));
  std::erase_if(jobs_, [](const auto& entry) { return is_finished(entry.second.status); });
  co_return save_jobs(root, jobs_);
}

rt::Task<Status> DownloadManager::forget_finished_downloads_of(Features f, std::string game_id) {
  auto guard = co_await lock_.lock();
  PQ_CO_TRY(auto root, ensure_download_root(*f));
  const auto before = jobs_.size();
  std::erase_if(jobs_,
                [&](const auto& entry) { return entry.second.game_id == game_id && is_finished(entry.second.status); });
  if (jobs_.size() == before) co_return Status{};
  co_return save_jobs(root, jobs_);
}

rt::Task<Result<fs::path>> DownloadManager::library_root(Features f) {
  {
    auto guard = co_await lock_.lock();
    if (library_dir_) co_return *library_dir_;
  }
  co_return default_library_dir(f->app_data);
}

rt::Task<Status> DownloadManager::set_library_dir(std::optional<std::string> path) {
  auto guard = co_await lock_.lock();
  std::string trimmed = path ? std::string(trim_white_space(*path)) : std::string();
  if (trimmed.empty()) {
    library_dir_.reset();
    co_return Status{};
  }
  std::error_code ec;
  fs::create_directories(fs::path(trimmed), ec);
  if (ec) co_return err(ec.message());
  library_dir_ = fs::path(trimmed);
  co_return Status{};
}

rt::Task<Result<fs::path>> DownloadManager::game_install_path(Features f, std::string game_id) {
  auto guard = co_await lock_.lock();
  // Without a download root (its folders cannot be made) nothing was
  // recorded: the library folder's place is the answer.
  if (ensure_download_root(*f).ok()) co_return install_dir_in_state(game_id);
  co_return install_folder(library_dir_ ? *library_dir_ : default_library_dir(f->app_data), game_id);
}

rt::Task<Status> DownloadManager::forget_install_folder(Features f, std::string game_id) {
  auto guard = co_await lock_.lock();
  PQ_CO_TRY(auto root, ensure_download_root(*f));
  if (install_folders_.erase(game_id) == 0) co_return Status{};
  co_return save_install_folders(root, install_folders_);
}

rt::Task<bool> DownloadManager::has_running_jobs() {
  auto guard = co_await lock_.lock();
  // A paused job keeps its control while it waits, moving no bytes; so
  // does one waiting for the network.
  for (const auto& [id, control] : controls_) {
    if (control.pause->load()) continue;
    auto job = jobs_.find(id);
    if (job != jobs_.end() && job->second.status == DownloadJobStatus::Paused &&
        job->second.error == kWaitingForNetwork)
      continue;
    co_return true;
  }
  co_return false;
}

std::shared_ptr<rt::AsyncMutex> DownloadManager::game_mutex(const std::string& game_id) {
  std::lock_guard lock(games_mu_);
  auto& slot = game_locks_[game_id];
  if (!slot) slot = std::make_shared<rt::AsyncMutex>();
  return slot;
}

rt::Task<rt::AsyncMutex::Guard> DownloadManager::lock_game(std::string game_id) {
  std::shared_ptr<rt::AsyncMutex> m = game_mutex(game_id);
  co_return co_await m->lock();
}

std::optional<rt::AsyncMutex::Guard> DownloadManager::try_lock_game(const std::string& game_id) {
  return game_mutex(game_id)->try_lock();
}

}  // namespace pq::downloads
