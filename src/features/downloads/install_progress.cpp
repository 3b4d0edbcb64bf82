/*
 * Ties one run of a job to the manager's records and limits how often its chunk downloads write
 * progress there. Chunks are counted under ProgressCount's own mutex; report then records at once
 * or leaves one delayed record behind. The write itself happens under the manager's lock, and only
 * while this run's generation owns the job. The flags in Shared let one recorder work at a time,
 * and finish closes the reports after waiting for it.
 */
#include "downloads/install_progress.hpp"

#include <algorithm>
#include <optional>

#include "downloads/install_job.hpp"
#include "runtime/runtime.hpp"

#include "core/try.hpp"

namespace pq::downloads {

// The lock covers both lookups, so the game's folder and the download root come from one state of
// the manager. The staging folder is worked out from the root and the job id, not the generation,
// so a later try asks for the same one.
rt::Task<Result<JobFolders>> JobRecords::job_folders(std::string game_id) {
  auto guard = co_await manager_->lock_.lock();
  if (!manager_->download_root_) co_return err(std::string("Download root not initialized"));
  JobFolders folders;
  // An update or a repair goes where the game is; a first install into the
  // library folder.
  PQ_CO_TRY(folders.install_dir, manager_->install_dir_in_state(game_id));
  PQ_CO_TRY(folders.staging_dir, staging_folder(*manager_->download_root_, job_id_));
  folders.download_root = *manager_->download_root_;
  co_return folders;
}

rt::Task<bool> JobRecords::waiting_for_network() {
  auto guard = co_await manager_->lock_.lock();
  if (!owns()) co_return false;
  auto it = manager_->jobs_.find(job_id_);
  co_return it != manager_->jobs_.end() && it->second.status == DownloadJobStatus::Paused &&
      it->second.error == kWaitingForNetwork;
}

bool JobRecords::owns() const {
  auto it = manager_->owners_.find(job_id_);
  return it != manager_->owners_.end() && it->second == generation_;
}

// Compares the generation in the control entry itself, so an entry a newer run put under the same
// job id stays.
void JobRecords::drop_control() {
  auto it = manager_->controls_.find(job_id_);
  if (it != manager_->controls_.end() && it->second.generation == generation_) manager_->controls_.erase(it);
}

void JobRecords::record_progress_locked(std::uint64_t downloaded, double speed) {
  if (owns()) manager_->record_progress(*features_, job_id_, downloaded, speed);
}

void ProgressCount::start(std::uint64_t total, std::uint64_t present) {
  std::lock_guard lock(mu_);
  total_ = total;
  downloaded_ = std::min(total, present);
}

void ProgressCount::start_window() {
  std::lock_guard lock(mu_);
  window_start_ = std::chrono::steady_clock::now();
  window_bytes_ = 0;
}

// With a total of 1000 and 900 counted, a chunk of raw size 300 brings the count to 1000, not
// 1200. The speed uses stored bytes instead: 500000 of them 0.25 s into the window give 2000000 a
// second. The floor of 0.001 s keeps a chunk counted right at the window's start from dividing by
// zero.
void ProgressCount::count(std::uint64_t stored_len, std::uint64_t raw_size) {
  std::lock_guard lock(mu_);
  window_bytes_ += stored_len;
  downloaded_ = std::min(total_, downloaded_ + (raw_size != 0 ? raw_size : stored_len));
  const auto now = std::chrono::steady_clock::now();
  const double t = std::chrono::duration<double>(now - window_start_).count();
  speed_ = static_cast<double>(window_bytes_) / std::max(t, 0.001);
  if (t >= 1.0) {
    window_start_ = now;
    window_bytes_ = 0;
  }
}

ProgressCount::Reading ProgressCount::reading() const {
  std::lock_guard lock(mu_);
  return Reading{downloaded_, speed_};
}

std::uint64_t ProgressCount::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

ProgressReports::ProgressReports(JobRecords& records, const ProgressCount& count, const TransferStop& stop)
    : shared_(std::make_shared<Shared>(records, count, stop)) {
  // Dated one interval back, so the first report is due at once.
  shared_->last_record_ns = now_ns() - std::chrono::nanoseconds(kRecordEvery).count();
}

ProgressReports::~ProgressReports() { shared_->closed = true; }

rt::Task<void> ProgressReports::report() {
  Shared& s = *shared_;
  // Set before the clock is looked at, so a recorder already at work sees this chunk. If the last
  // record was 30 ms ago, one delayed record is set for 70 ms from now, and further reports until
  // then start no second one.
  s.asked_again.store(true);
  const std::int64_t since = now_ns() - s.last_record_ns.load();
  const std::int64_t every = std::chrono::nanoseconds(kRecordEvery).count();
  if (since >= every) {
    co_await record_now(shared_);
  } else if (!s.trailing.exchange(true)) {
    rt::Runtime::current()->spawn(record_later(shared_, std::chrono::nanoseconds(every - since)), "progress record");
  }
}

rt::Task<void> ProgressReports::record_later(std::shared_ptr<Shared> s, std::chrono::nanoseconds delay) {
  co_await rt::sleep_for(delay);
  // Cleared before recording, so a chunk counted during this record can schedule the next.
  s->trailing.store(false);
  if (!s->closed.load()) co_await record_now(s);
}

rt::Task<void> ProgressReports::finish() {
  Shared& s = *shared_;
  s.closed.store(true);
  // A record under way ends first; from here on no other starts.
  while (s.recording.exchange(true)) co_await rt::sleep_for(std::chrono::milliseconds(1));
  if (!s.stop.stopped()) co_await record_while_asked(s);
  s.recording.store(false);
}

rt::Task<void> ProgressReports::record_now(std::shared_ptr<Shared> s) {
  while (!s->recording.exchange(true)) {
    // Once the transfer has finished, its last record is made by finish.
    if (s->closed.load()) {
      s->recording.store(false);
      break;
    }
    co_await record_while_asked(*s);
    // Let go first, then look for word: a download that found the recorder busy has already left,
    // and its word would stay unseen if the look came before the release.
    s->recording.store(false);
    // Word left after the last look is taken up here, by this download or
    // by the one that left it.
    if (!s->asked_again.load() || s->stop.stopped()) break;
  }
}

rt::Task<void> ProgressReports::record_while_asked(Shared& s) {
  // The word is taken before the count is read, so a chunk counted after the reading brings
  // another round.
  while (s.asked_again.exchange(false)) {
    // (No co_await inside a conditional expression: g++ 12 releases the
    // guard it yields at once.)
    std::optional<rt::AsyncMutex::Guard> guard = s.records.manager_lock().try_lock();
    if (!guard) {
      auto waited = co_await s.records.manager_lock().lock();
      guard.emplace(std::move(waited));
    }
    // Looked at after the lock is held, since the transfer may have stopped during the wait.
    if (s.stop.stopped()) break;
    const ProgressCount::Reading now = s.count.reading();
    s.records.record_progress_locked(now.downloaded, now.speed);
    s.last_record_ns.store(now_ns());
  }
}

}  // namespace pq::downloads
