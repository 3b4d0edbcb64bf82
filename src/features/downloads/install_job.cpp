#include "downloads/install_job.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "downloads/chunks.hpp"
#include "downloads/install_assembly.hpp"
#include "downloads/install_progress.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/install_transfer.hpp"
#include "downloads/staging_removal.hpp"
#include "runtime/blocking_job.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

namespace {

// What the plan found on disk and what is left to do.
struct InstallPlan {
  // The files to build, in manifest order.
  std::vector<FilePlan> files;
  // The chunks to download, in the order first met; each names its entry's
  // key in the chunk table.
  std::vector<const std::string*> wanted;
  // The files already installed in this form: path -> digest.
  std::map<std::string, std::string> finished;
  // Bytes of the build already on disk, installed or staged.
  std::uint64_t present = 0;
  // The names in the staging folder when the plan began.
  std::unordered_set<std::string> staged;
  // The recorded state; the files about to change leave it before the transfer.
  InstallState old_state;
};

}  // namespace

// One run of a download job: the manifest, the folders, the plan, the
// transfer, assembly and the install mark, each a step of install_build.
class InstallJob {
 public:
  InstallJob(std::shared_ptr<DownloadManager> manager, Features features, PersistedJob job, JobFlags flags)
      : features_(features),
        job_(std::move(job)),
        flags_(std::move(flags)),
        records_(std::move(manager), std::move(features), job_.id, flags_.generation) {}

  // Whether it ended waiting for the network (the job shows paused with
  // kWaitingForNetwork and keeps its control).
  rt::Task<bool> run();

 private:
  enum class Outcome { Completed, Cancelled };

  rt::Task<api::ApiResult<Outcome>> install_build();
  // The install and staging folders, created and opened, and the state the
  // install folder records.
  rt::Task<api::ApiResult<InstallState>> open_folders();
  // What is on disk already and which chunks are to download.
  Status plan_files(ManifestResponse& manifest, InstallPlan& plan);
  // One file of the manifest into the plan.
  Status plan_file(ManifestFile& file, InstallPlan& plan);
  // The job shows as running, with its counts.
  rt::Task<void> record_start();
  rt::Task<api::ApiResult<TransferEnd>> transfer(InstallPlan& plan);
  // The backend is told the build is installed, and the staging folder goes.
  rt::Task<api::ApiStatus> mark_installed();
  // The run's end, recorded when this run still owns the job.
  rt::Task<bool> record_end(const api::ApiResult<Outcome>& outcome, bool network_lost);
  // Whether the run failed because the network is gone: the backend could
  // not be reached; or a chunk server could not (or its answer broke off),
  // and the backend cannot be reached either (a chunk server that alone is
  // out of reach, or whose certificate is refused, fails the job).
  rt::Task<bool> network_lost(const api::Error& error);

  Features features_;
  PersistedJob job_;
  JobFlags flags_;
  JobRecords records_;

  // Every chunk of the manifest (install_assembly.hpp).
  ChunkTable chunks_;
  JobFolders folders_;
  // Descriptors of the two folders, open from the folders' step on;
  // declared before the files being built, so they outlive them.
  UniqueFd install_fd_;
  UniqueFd staging_fd_;
  // The chunks staged in the staging folder's packs, and this run's.
  StagedPacks packs_;
  ProgressCount progress_;
  std::unique_ptr<FileBuilds> builds_;
};

rt::Task<api::ApiResult<InstallState>> InstallJob::open_folders() {
  PQ_CO_TRY(folders_, co_await records_.job_folders(job_.game_id));
  {
    std::error_code ec;
    fs::create_directories(folders_.install_dir, ec);
    if (ec) co_return err(ec.message());
    fs::create_directories(folders_.staging_dir, ec);
    if (ec) co_return err(ec.message());
  }
  // Files are made relative to these two folders. The install folder may be
  // a link the user made; the staging folder is ours, and no link in it is
  // followed.
  install_fd_.reset(::open(folders_.install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!install_fd_) co_return err(os_error_text(errno));
  staging_fd_.reset(::open(folders_.staging_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging_fd_) co_return err(fmt::format("{}: {}", path_text(folders_.staging_dir), os_error_text(errno)));
  co_return read_install_state_file(folders_.install_dir).value_or(InstallState{});
}

Status InstallJob::plan_files(ManifestResponse& manifest, InstallPlan& plan) {
  {
    std::vector<std::string_view> paths;
    paths.reserve(manifest.files.size());
    for (const auto& file : manifest.files) paths.push_back(file.path);
    PQ_TRY_STATUS(check_manifest_paths(paths));
  }
  plan.staged = list_staged_chunk_names(staging_fd_.get());
  packs_.read(staging_fd_.get());
  std::size_t listed = 0;
  for (const auto& file : manifest.files) listed += file.chunks.size();
  chunks_.reserve(listed);
  for (auto& file : manifest.files) PQ_TRY_STATUS(plan_file(file, plan));
  progress_.start(manifest.total_bytes, plan.present);
  return {};
}

Status InstallJob::plan_file(ManifestFile& file, InstallPlan& plan) {
  PQ_TRY(auto chunks, resolve_chunks(file.chunks));
  // The manifest's own form of the chunks is not read again.
  std::vector<ManifestChunk>().swap(file.chunks);
  for (const auto& c : chunks) chunks_[c.hash].raw_size = c.raw_size;
  std::string digest = chunk_list_digest(chunks);
  auto old = plan.old_state.files.find(file.path);
  std::error_code ec;
  if (old != plan.old_state.files.end() && old->second == digest &&
      fs::is_regular_file(folders_.install_dir / file.path, ec)) {
    plan.present += file.size;
    plan.finished[file.path] = digest;
    return {};
  }
  for (const auto& c : chunks) {
    std::uint64_t len = 0;
    auto& [hash, info] = *chunks_.find(c.hash);
    if (const PackedChunk* packed = packs_.find(c.hash)) {
      info.checked = true;
      plan.present += c.raw_size != 0 ? c.raw_size : packed->length;
    } else if (plan.staged.count(c.hash) > 0 && staged_chunk_matches(staging_fd_.get(), c.hash, &len)) {
      info.checked = true;
      plan.present += c.raw_size != 0 ? c.raw_size : len;
    } else if (!std::exchange(info.wanted, true)) {
      plan.wanted.push_back(&hash);
    }
  }
  plan.files.push_back(FilePlan{file.path, std::move(chunks), std::move(digest)});
  return {};
}

rt::Task<void> InstallJob::record_start() {
  // The job has started: it shows as running, unless a pause already came
  // (the flag is read under the manager's lock, as the pause is given), so
  // a paused job never reads as running while it waits. (Only trivially
  // destructible captures inside co_await: g++ 12 destroys such a closure
  // twice.)
  const std::uint64_t total = progress_.total();
  // A paused job picked up again (after a restart too) never shows less than
  // it showed before: chunks written straight into the game's files are
  // fetched again, and the figure holds until the new count passes it.
  const std::uint64_t shown =
      job_.status == DownloadJobStatus::Paused && job_.total_bytes == total ? job_.downloaded_bytes : 0;
  const std::uint64_t done = std::max(progress_.reading().downloaded, std::min(shown, total));
  co_await records_.record([total, done, update = job_.is_update, pause = flags_.pause.get()](PersistedJob& j) {
    j.total_bytes = total;
    j.downloaded_bytes = done;
    // A try after the network came back: the wait is over.
    if (j.error == kWaitingForNetwork) j.error.reset();
    if (pause->load()) {
      j.status = DownloadJobStatus::Paused;
    } else {
      j.status = update ? DownloadJobStatus::Updating : DownloadJobStatus::Downloading;
    }
  });
}

rt::Task<api::ApiResult<TransferEnd>> InstallJob::transfer(InstallPlan& plan) {
  PQ_CO_TRY(auto urls_path, api::api_path("/downloads/builds/{}/chunk-urls", job_.build_id));
  builds_ = std::make_unique<FileBuilds>(folders_.install_dir, install_fd_.get(), records_.manager().limits().flush);
  auto prepare = [this, &plan]() { return builds_->prepare(plan.files, plan.old_state, chunks_); };
  PQ_CO_TRY_STATUS(co_await rt::run_blocking(std::move(prepare)));
  ChunkTransfer chunks(TransferSetup{features_, std::move(urls_path), records_.manager().limits(), flags_, chunks_,
                                     *builds_, staging_fd_.get(), packs_, progress_, records_});
  auto end = co_await chunks.run(plan.wanted, plan.staged);
  // The lines are idle: what they packed can be read back at assembly.
  packs_.index_appended();
  co_return end;
}

rt::Task<api::ApiStatus> InstallJob::mark_installed() {
  PQ_CO_TRY(auto mark_path, api::api_path("/library/me/games/{}/install", job_.owned_game_id));
  const MarkInstalledBody mark_body{job_.build_id};
  PQ_CO_TRY(auto marked,
            co_await api::authorized_post<MarkInstalledResponse>(features_->session, mark_path, mark_body));
  (void)marked;
  // The staging folder leaves its place at once; its chunks are deleted
  // once the job has completed. Where it cannot be set aside, it is removed
  // here.
  staging_fd_.reset();
  auto set_staging_aside = [this]() -> std::optional<fs::path> {
    auto aside = set_aside(folders_.staging_dir, folders_.download_root);
    if (!aside) remove_folder_now(folders_.staging_dir);
    return aside;
  };
  auto aside = co_await rt::run_blocking(std::move(set_staging_aside));
  if (aside) rt::Runtime::current()->spawn(remove_set_aside(std::move(*aside)), "staging removal");
  co_return api::ApiStatus{};
}

rt::Task<api::ApiResult<InstallJob::Outcome>> InstallJob::install_build() {
  // A. Manifest
  PQ_CO_TRY(auto manifest_path, api::api_path("/downloads/builds/{}/manifest", job_.build_id));
  PQ_CO_TRY(auto manifest, co_await api::authorized_get<ManifestResponse>(features_->session, manifest_path));
  // B. Folders
  InstallPlan plan;
  PQ_CO_TRY(plan.old_state, co_await open_folders());
  // C. Plan
  PQ_CO_TRY_STATUS(plan_files(manifest, plan));
  // D. Start of transfer
  co_await record_start();
  progress_.start_window();
  // E. Batches and chunks
  PQ_CO_TRY(auto transferred, co_await transfer(plan));
  if (transferred == TransferEnd::Cancelled) co_return Outcome::Cancelled;
  // F, G. Assembly and install state (no pause or cancel check from here on)
  auto assembly = [this, &plan, build_id = manifest.build_id]() mutable -> Status {
    return builds_->assemble(plan.files, std::move(plan.finished), build_id, staging_fd_.get(), packs_, chunks_);
  };
  PQ_CO_TRY_STATUS(co_await rt::run_blocking(std::move(assembly)));
  // H. Mark installed
  PQ_CO_TRY_STATUS(co_await mark_installed());
  co_return Outcome::Completed;
}

rt::Task<bool> InstallJob::run() {
  // One job of a game at a time; uninstalling waits here too. While another
  // job of the game (a paused one, say) holds it, this one shows as queued.
  auto game = records_.manager().try_lock_game(job_.game_id);
  if (!game) {
    co_await records_.record([](PersistedJob& j) { j.status = DownloadJobStatus::Queued; });
    game = co_await records_.manager().lock_game(job_.game_id);
  }
  api::ApiResult<Outcome> outcome = Outcome::Cancelled;
  // A fault anywhere in the run ends the job as failed, like any error.
  try {
    if (!flags_.cancel->load()) outcome = co_await install_build();
  } catch (const std::exception& e) {
    outcome = make_err(api::Error::local(fmt::format("install failed: {}", e.what())));
  }
  // Files built for a run that did not finish go before its end is recorded.
  if (builds_ && !builds_->empty()) {
    auto drop = [this]() -> Status {
      builds_->clear();
      return {};
    };
    (void)co_await rt::run_blocking(std::move(drop));
  }
  // The run lets go of the game before its end shows, so whatever the page
  // does next about the game finds it free.
  game.reset();
  const bool lost = !outcome.ok() && !flags_.cancel->load() && co_await network_lost(outcome.error());
  co_return co_await record_end(outcome, lost);
}

rt::Task<bool> InstallJob::network_lost(const api::Error& error) {
  // A chunk cut off in the middle of its body may be the network going too.
  if (error.kind() != api::ErrorKind::Offline && !error.transport()) co_return false;
  if (error.text().find(api::kOfflineMarker) != std::string::npos) co_return true;
  auto manifest_path = api::api_path("/downloads/builds/{}/manifest", job_.build_id);
  if (!manifest_path.ok()) co_return false;
  auto probe = co_await api::authorized_get<ManifestResponse>(features_->session, *manifest_path);
  co_return !probe.ok() && probe.error().kind() == api::ErrorKind::Offline;
}

rt::Task<bool> InstallJob::record_end(const api::ApiResult<Outcome>& outcome, bool network_lost) {
  auto guard = co_await records_.manager_lock().lock();
  if (!records_.owns()) co_return false;
  if (!outcome.ok() && network_lost && !flags_.cancel->load()) {
    log::info(kLogTarget, "Download {} waits for the network: {}", job_.id, outcome.error().text());
    records_.record_locked([](PersistedJob& j) {
      j.status = DownloadJobStatus::Paused;
      j.error = std::string(kWaitingForNetwork);
    });
    co_return true;
  }
  if (!outcome.ok()) {
    const std::string text = outcome.error().text();
    records_.record_locked([&text](PersistedJob& j) {
      j.status = DownloadJobStatus::Failed;
      j.error = text;
    });
    records_.drop_control();
  } else if (*outcome == Outcome::Cancelled) {
    records_.record_locked([](PersistedJob& j) {
      j.status = DownloadJobStatus::Cancelled;
      j.error.reset();
    });
  } else {
    records_.record_locked([](PersistedJob& j) {
      j.downloaded_bytes = j.total_bytes;
      j.status = DownloadJobStatus::Completed;
      j.error.reset();
    });
    records_.drop_control();
    records_.record_install_folder_locked(job_.game_id, folders_.install_dir);
    // Last, once the staging folder is gone and the completion is saved: a
    // kill before this point leaves a job that runs again, never a game
    // listed installed with its download unfinished.
    guard.release();
    records_.manager().report_installed(*features_, job_.owned_game_id, folders_.install_dir);
  }
  co_return false;
}

namespace {

// Between two tries of a job waiting for the network: true to try again
// (the wait is over, or the user resumed it), false when it was cancelled or
// replaced. A pause by the user holds the job until it is resumed.
rt::Task<bool> wait_for_network(JobRecords& records, const JobFlags& flags, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until && !flags.cancel->load() && !flags.pause->load()) {
    if (!co_await records.waiting_for_network()) break;
    co_await rt::sleep_for(kPausePoll);
  }
  while (flags.pause->load() && !flags.cancel->load()) co_await rt::sleep_for(kPausePoll);
  co_return !flags.cancel->load();
}

}  // namespace

rt::Task<void> run_download_job(std::shared_ptr<DownloadManager> manager, Features f, PersistedJob job,
                                JobFlags flags) {
  JobRecords records(manager, f, job.id, flags.generation);
  for (auto wait = kNetworkRetryFirst;; wait = std::min(wait * 2, kNetworkRetryMost)) {
    // Each try is a run of its own, from the manifest on.
    InstallJob task(manager, f, job, flags);
    if (!co_await task.run()) co_return;
    if (!co_await wait_for_network(records, flags, wait)) co_return;
  }
}

}  // namespace pq::downloads
