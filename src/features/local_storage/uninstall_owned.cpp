#include "local_storage/uninstall_owned.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "api/path.hpp"
#include "api/request.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "library/owned_library.hpp"
#include "local_storage/state.hpp"
#include "local_storage/uninstall.hpp"
#include "records/launch.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;
using downloads::DownloadJobStatus;

namespace {

bool unfinished(DownloadJobStatus s) {
  return s == DownloadJobStatus::Queued || s == DownloadJobStatus::Downloading || s == DownloadJobStatus::Updating ||
         s == DownloadJobStatus::Paused;
}

// Links inside are removed as links; what they lead to stays.
Status delete_tree(const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) return {};
  fs::remove_all(folder, ec);
  if (ec) return err(std::string(kInstallPathFailed) + ec.message());
  return {};
}

}  // namespace

rt::Task<api::ApiStatus> remove_owned_install(std::shared_ptr<api::FeatureContext> f,
                                              std::shared_ptr<downloads::DownloadManager> m, std::string game_id,
                                              std::string owned_game_id,
                                              std::shared_ptr<const platform::ProcessTable> processes,
                                              std::function<bool(const std::string& game_id)> launched_runs) {
  PQ_CO_TRY(auto folder, co_await m->game_install_path(f, game_id));
  // A game still running keeps its files: nothing is stopped or deleted.
  if (launched_runs && launched_runs(game_id)) co_return err(std::string(kCloseTheGameToUninstall));
  if (processes) {
    auto look = [processes, folder]() -> bool {
      try {
        return running_in_folders(*processes, {folder});
      } catch (...) {
        return false;  // a failed look counts as nothing running
      }
    };
    if (co_await rt::run_blocking(std::move(look))) co_return err(std::string(kCloseTheGameToUninstall));
  }
  PQ_CO_TRY(auto jobs, co_await m->list_downloads(f));
  std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const auto& job : jobs)
    if (job.game_id == game_id && unfinished(job.status)) co_await m->cancel_download(f, job.id);

  // Waits for a job of the game that is still running (a cancelled one may
  // be assembling files), and keeps a new one from starting meanwhile.
  auto game = co_await m->lock_game(game_id);
  auto removal = [folder]() -> Status {
    try {
      return delete_tree(folder);
    } catch (const std::exception& e) {
      return err(std::string(kInstallPathFailed) + e.what());
    }
  };
  PQ_CO_TRY_STATUS(co_await rt::run_blocking(std::move(removal)));
  if (auto forgotten = co_await m->forget_install_folder(f, game_id); !forgotten.ok())
    log::warn("local_storage", "Failed to forget the install folder: {}", forgotten.error());
  // Its finished download no longer says "Completed · Play".
  if (auto forgotten = co_await m->forget_finished_downloads_of(f, game_id); !forgotten.ok())
    log::warn("local_storage", "Failed to forget the finished download: {}", forgotten.error());
  // The folder is gone whatever the backend answers: the cached library row
  // stops listing the game as installed.
  if (auto cache = library::open_account_cache(f->session, f->app_data); cache.ok())
    if (auto st = cache_db::patch_cached_installed(*cache, owned_game_id, false); !st.ok())
      log::warn("local_storage", "Failed to mark the removal in the cache: {}", st.error());

  PQ_CO_TRY(auto path, api::api_path("/library/me/games/{}/install", owned_game_id));
  PQ_CO_TRY(auto answer, co_await api::authorized_delete<records::MarkUninstalledResponse>(f->session, path));
  (void)answer;
  co_return api::ApiStatus{};
}

}  // namespace pq::local_storage
