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

// Records the progress count with the manager after a chunk has been
// counted. One download records at a time, the newest count when it holds
// the manager's lock; one that ends meanwhile only leaves word, and the one
// recording goes round once more. Downloads no longer queue for the lock one
// behind the other (each hand-over of it wakes another thread), and the
// records still never go back.
class ProgressReports {
 public:
  ProgressReports(JobRecords& records, const ProgressCount& count, const TransferStop& stop)
      : records_(records), count_(count), stop_(stop) {}

  rt::Task<void> report();

 private:
  // One pass of the recorder: records while word is left.
  rt::Task<void> record_while_asked();

  JobRecords& records_;
  const ProgressCount& count_;
  const TransferStop& stop_;
  // A download is recording the progress; another ended since its last look.
  std::atomic<bool> recording_{false};
  std::atomic<bool> asked_again_{false};
};

}  // namespace pq::downloads
