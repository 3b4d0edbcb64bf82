#include "downloads/verify.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "downloads/chunks.hpp"
#include "downloads/events.hpp"
#include "downloads/files.hpp"
#include "events/event.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

rt::Task<api::ApiResult<VerifyIntegrityResult>> verify_game_integrity(std::shared_ptr<DownloadManager> manager,
                                                                      Features f, std::string game_id) {
  PQ_CO_TRY(auto folder, co_await manager->game_install_path(f, game_id));
  if (co_await manager->game_running(game_id, folder)) co_return err(std::string(kCloseTheGameToVerify));
  // The check holds the game's lock, so no install writes and no removal
  // deletes under it; while one of those runs the check is refused, since a
  // paused install may hold the lock for a long time.
  auto game = manager->try_lock_game(game_id);
  if (!game) {
    // Say what holds it: a paused download waits for the user, not for time.
    bool paused = false;
    if (auto jobs = co_await manager->list_downloads(f); jobs.ok())
      for (const auto& job : *jobs) paused |= job.game_id == game_id && job.status == DownloadJobStatus::Paused;
    co_return err(std::string(paused ? kGameDownloadPaused : kGameBusy));
  }
  {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      co_return err(fmt::format("No install folder found for this game at {}.", path_text(folder)));
  }

  std::string build_id = read_install_state(folder).value_or("");
  if (build_id.empty()) {
    PQ_CO_TRY(auto path, api::api_path("/downloads/games/{}/target", game_id));
    path = api::with_query(std::move(path), {{"platform", kTargetPlatform}});
    PQ_CO_TRY(auto target, co_await api::authorized_get<TargetResponse>(f->session, std::move(path)));
    build_id = std::move(target.target_build.id);
  }
  PQ_CO_TRY(auto manifest_path, api::api_path("/downloads/builds/{}/manifest", build_id));
  PQ_CO_TRY(auto manifest, co_await api::authorized_get<ManifestResponse>(f->session, manifest_path));

  VerifyIntegrityResult result;
  // The files found damaged or missing, which the next install of the game
  // fetches again.
  std::vector<std::string> damaged;
  const auto total = static_cast<std::uint32_t>(manifest.files.size());
  for (auto& file : manifest.files) {
    (void)events::emit(f->events, kVerifyProgress, VerifyProgressEvent{game_id, result.checked, total, file.path});
    // A path that would leave the install folder is never opened.
    if (!is_safe_manifest_path(file.path)) {
      ++result.failed;
      ++result.checked;
      continue;
    }
    fs::path full = folder / fs::path(file.path);
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) {
      damaged.push_back(file.path);
      ++result.missing;
      ++result.checked;
      continue;
    }
    auto check = [full, &file]() -> Result<std::uint64_t> { return verify_installed_file(full, file); };
    auto verified = co_await rt::run_blocking(std::move(check));
    if (verified.ok()) {
      result.bytes_checked += *verified;
    } else {
      damaged.push_back(file.path);
      ++result.failed;
    }
    ++result.checked;
  }
  // The install's record no longer counts them as finished, so an update or
  // install of the game repairs them instead of trusting the record.
  if (!damaged.empty()) {
    if (auto state = read_install_state_file(folder)) {
      std::size_t dropped = 0;
      for (const auto& path : damaged) dropped += state->files.erase(path);
      if (dropped > 0) PQ_CO_TRY_STATUS(write_install_state(folder, *state));
    }
  }
  (void)events::emit(f->events, kVerifyProgress, VerifyProgressEvent{game_id, result.checked, total, ""});
  result.ok = result.failed == 0 && result.missing == 0;
  co_return result;
}

}  // namespace pq::downloads
