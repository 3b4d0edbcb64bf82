#pragma once
// Internal to the install job: the job's records with the manager (every
// write checks that this run is still the newest one of its job, so a
// replaced or cancelled run changes nothing), the progress count with its
// speed window, and the progress reports of the chunk downloads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/task.hpp"

#include "downloads/install_stop.hpp"
#include "downloads/manager.hpp"

namespace pq::downloads {

// The folders of one run, worked out under the manager's lock.
struct JobFolders {
  std::filesystem::path install_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path download_root;
};

class JobRecords {
 public:
  JobRecords(std::shared_ptr<DownloadManager> manager, Features features, std::string job_id, std::uint64_t generation)
      : manager_(std::move(manager)),
        features_(std::move(features)),
        job_id_(std::move(job_id)),
        generation_(generation) {}

  DownloadManager& manager() { return *manager_; }
  const api::FeatureContext& features() const { return *features_; }
  rt::AsyncMutex& manager_lock() { return manager_->lock_; }

  // The install and staging folders of the job's game and id; fails when no
  // download root is set.
  rt::Task<Result<JobFolders>> job_folders(std::string game_id);

  // With the manager's lock held: whether this run is the job's newest.
  bool owns() const;
  // With the lock held: the job's control entry goes, if it is this run's.
  void drop_control();
  // With the lock held: applies `change` to the job when this run owns it.
  template <class Change>
  void record_locked(Change change) {
    if (owns()) manager_->record_status(*features_, job_id_, change);
  }
  // Takes the lock for record_locked.
  template <class Change>
  rt::Task<void> record(Change change) {
    auto guard = co_await manager_->lock_.lock();
    record_locked(std::move(change));
  }
  // With the lock held: the game's install went to `folder`.
  void record_install_folder_locked(const std::string& game_id, const std::filesystem::path& folder) {
    if (owns()) manager_->record_install_folder(game_id, folder);
  }
  // Takes the lock: whether the job still shows waiting for the network
  // (false once the user resumed, paused or cancelled it, or another run
  // owns it).
  rt::Task<bool> waiting_for_network();
  // With the lock held: the live count and speed, when this run owns the job.
  void record_progress_locked(std::uint64_t downloaded, double speed);

 private:
  std::shared_ptr<DownloadManager> manager_;
  Features features_;
  std::string job_id_;
  std::uint64_t generation_;
};

// The bytes counted of the job and the speed window, under one lock: the
// chunk downloads count from their threads.
class ProgressCount {
 public:
  struct Reading {
    std::uint64_t downloaded = 0;
    double speed = 0;
  };

  // Before the transfer: the build's size and what is already on disk.
  void start(std::uint64_t total, std::uint64_t present);
  // The speed window begins now, empty.
  void start_window();
  // A chunk arrived: `stored_len` bytes moved, `raw_size` (or the stored
  // length when that is 0) count toward the job, never beyond its total.
  void count(std::uint64_t stored_len, std::uint64_t raw_size);
  Reading reading() const;
  std::uint64_t total() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  double speed_ = 0;
};

// Records the progress count with the manager as chunks are counted: at
// most once every kRecordEvery while they arrive, and once more that long
// after the last record when chunks were counted since (the last of them, or
// those that came in at a pause, show within kRecordEvery); `finish` records
// what is left at the end of the transfer. One download records at a time,
// the newest count when it holds the manager's lock; one that ends meanwhile
// only leaves word, and the one recording goes round once more. The records
// never go back.
class ProgressReports {
 public:
  static constexpr std::chrono::milliseconds kRecordEvery{100};

  ProgressReports(JobRecords& records, const ProgressCount& count, const TransferStop& stop);
  ~ProgressReports();
  ProgressReports(const ProgressReports&) = delete;
  ProgressReports& operator=(const ProgressReports&) = delete;

  // After a chunk has been counted.
  rt::Task<void> report();
  // At the end of the transfer: the count not yet recorded is recorded
  // (unless the transfer stopped), and nothing is recorded after it.
  rt::Task<void> finish();

 private:
  // Shared with the record that follows a quiet spell, which may outlive a
  // transfer that has finished: once `closed`, it touches nothing else.
  struct Shared {
    Shared(JobRecords& r, const ProgressCount& c, const TransferStop& s) : records(r), count(c), stop(s) {}
    JobRecords& records;
    const ProgressCount& count;
    const TransferStop& stop;
    // A download is recording the progress; another counted since its last look.
    std::atomic<bool> recording{false};
    std::atomic<bool> asked_again{false};
    // A record is due once kRecordEvery has passed since the last one.
    std::atomic<bool> trailing{false};
    std::atomic<bool> closed{false};
    std::atomic<std::int64_t> last_record_ns{0};
  };
  using Clock = std::chrono::steady_clock;
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
  // Records while word is left, taking turns with the other downloads.
  static rt::Task<void> record_now(std::shared_ptr<Shared> s);
  // One pass of the recorder: records while word is left.
  static rt::Task<void> record_while_asked(Shared& s);
  // The record due `delay` after the last one.
  static rt::Task<void> record_later(std::shared_ptr<Shared> s, std::chrono::nanoseconds delay);

  std::shared_ptr<Shared> shared_;
};

}  // namespace pq::downloads
