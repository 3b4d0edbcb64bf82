/*
 * Follows each restored subject from the restore through the next game launch and its end, and
 * turns what happened into one short outcome that is posted to the server. record_restore opens an
 * entry, the launch step arms it, and the other step settles and removes it; a step taken out of
 * that order yields no outcome. The entries live in memory behind one mutex, so coroutines may
 * share a tracker. run_restore_outcome_step drives this: it samples the newest file time of the
 * save folder, moves the entry on, then reports with a hash of the game's version.
 */
#include "save_sync/restore/restore_outcomes.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "core/hash.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/report.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

namespace {

// Milliseconds on a clock that does not go back, counted from the first call, so readings compare
// only within one run of the process.
std::uint64_t since_first_use() {
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Clamped at zero because a supplied clock may step back: with now 5 and then 8 the unsigned
// subtraction would wrap to a huge age and expire the entry.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

OutcomeTracker::OutcomeTracker(Now now) : now_(std::move(now)) {}

std::uint64_t OutcomeTracker::now() const { return now_ ? now_() : since_first_use(); }

std::optional<std::string> OutcomeTracker::record_restore(const std::string& subject, const std::string& version_id) {
  std::lock_guard lock(mutex_);
  const std::uint64_t at = now();
  std::optional<std::string> outcome;
  // Extracting removes the old entry, while the node keeps it alive for the comparison. Another
  // version restored at 5000 over one recorded at 1000 counts as a roll-back when 4000 is below
  // kRollBackWindowMs; the same version again only restarts the entry.
  if (auto node = entries_.extract(subject)) {
    const OutcomeEntry& before = node.mapped();
    if (before.restored_version != version_id && elapsed(at, before.recorded_at) < kRollBackWindowMs)
      outcome = std::string(kOutcomeRolledBack);
  }
  entries_[subject] = OutcomeEntry{version_id, at, false, 0, std::nullopt};
  return outcome;
}

// Also true for an entry past its launch window, which stays until the next arming drops it.
bool OutcomeTracker::has_pending_outcome(const std::string& subject) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(subject);
}

std::optional<std::string> OutcomeTracker::arm_restore_outcome(const std::string& subject,
                                                               std::optional<std::int64_t> newest) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(subject);
  if (it == entries_.end()) return std::nullopt;
  const std::uint64_t at = now();
  if (elapsed(at, it->second.recorded_at) > kLaunchWindowMs) {
    entries_.erase(it);
    return std::nullopt;
  }
  // A second launch before settling keeps the first launch time and file time, and is not reported
  // again.
  if (it->second.armed) return std::nullopt;
  it->second.armed = true;
  it->second.armed_at = at;
  it->second.newest_at_launch = newest;
  return std::string(kOutcomeLaunched);
}

std::optional<std::string> OutcomeTracker::settle_restore_outcome(const std::string& subject,
                                                                  std::optional<std::int64_t> newest) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(subject);
  if (it == entries_.end() || !it->second.armed) return std::nullopt;
  // Copied first, since erasing destroys the entry the iterator points to.
  const OutcomeEntry entry = it->second;
  entries_.erase(it);
  if (elapsed(now(), entry.armed_at) < kLaunchFailedMs) return std::string(kOutcomeLaunchFailed);
  // Any difference counts, even an older time, as when the newest file was deleted. If either
  // reading is missing nothing can be concluded, and the entry is gone all the same.
  if (entry.newest_at_launch && newest && *entry.newest_at_launch != *newest) return std::string(kOutcomeSaveLoaded);
  return std::nullopt;
}

void OutcomeTracker::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::optional<std::string> build_id_hash(std::string_view build_id) {
  if (build_id.empty()) return std::nullopt;
  return sha256_hex(build_id);
}

// The engine is held by reference across the await, so the caller must keep it alive until the
// task ends. The reply is dropped.
rt::Task<void> report_restore_outcome(const SaveEngine& engine, std::string subject, std::string outcome,
                                      std::optional<std::string> game_version_hash) {
  if (!engine.session) co_return;
  RestoreOutcomeBody body{std::move(subject), std::string(kObservationOs), std::move(game_version_hash),
                          std::move(outcome)};
  (void)co_await api::authorized_post<json::Value>(*engine.session, "/cloud-saves/restore-outcomes", body);
}

}  // namespace pq::save_sync

namespace pq::save_sync {

namespace fs = std::filesystem;

// Whole seconds since 1970 of the newest regular file in the tree; files of 100 and 250 give 250.
// A folder without files gives 0, while a missing one gives none. Subfolders that cannot be opened
// are passed over.
std::optional<std::int64_t> newest_file_time(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::int64_t newest = 0;
  std::vector<fs::path> pending{folder};
  std::error_code ec;
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // lstat keeps links from being followed, so a link to a parent folder cannot make the walk
      // endless.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(it->path());
      } else if (S_ISREG(st.st_mode) && st.st_mtim.tv_sec > newest) {
        newest = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      }
    }
  }
  return newest;
}

namespace {

// The executable the external game's chosen launch names; none for a link.
std::optional<fs::path> external_executable(const cache_db::LocalCache& cache, std::string_view key) {
  // The first entry matching by key or remote id decides, even when its launch is not an
  // executable. An override replaces the entry's own launch.
  for (const auto& entry : load_mirror_entries(cache)) {
    if (entry.key != key && !(entry.remote && entry.remote->id == key)) continue;
    const auto& chosen = entry.launch_override ? entry.launch_override : entry.launch;
    if (!chosen || chosen->kind != records::LaunchKind::Exe || chosen->value.empty()) return std::nullopt;
    return fs::path(chosen->value);
  }
  return std::nullopt;
}

}  // namespace

// An external game is identified by its executable, any other by the hash of its installed build
// id. Whatever is missing on the way gives none.
rt::Task<std::optional<std::string>> subject_game_version_hash(std::shared_ptr<const SaveEngine> engine,
                                                               InstalledBuild installed_build, std::string subject) {
  if (!engine) co_return std::nullopt;
  auto cache = open_account_cache(*engine);
  if (!cache.ok()) co_return std::nullopt;
  if (const auto key = external_server_id(subject)) {
    const auto executable = external_executable(*cache, *key);
    std::error_code ec;
    if (!executable || !fs::is_regular_file(*executable, ec)) co_return std::nullopt;
    co_return game_version_hash(*executable);
  }
  const auto row = load_subject_save_state(*cache, subject);
  if (!row || !row->game_id || !installed_build) co_return std::nullopt;
  const std::optional<std::string> build = co_await installed_build(*row->game_id);
  co_return build ? build_id_hash(*build) : std::nullopt;
}

rt::Task<void> run_restore_outcome_step(std::shared_ptr<const SaveEngine> engine,
                                        std::shared_ptr<OutcomeTracker> tracker, GameVersionHash version_hash,
                                        std::string subject, OutcomeStep step) {
  // Spares the folder walk when nothing is pending. The tracker looks the entry up again under its
  // lock, so one that vanishes meanwhile just yields no outcome.
  if (!engine || !tracker || !tracker->has_pending_outcome(subject)) co_return;
  std::optional<std::int64_t> newest;
  if (auto cache = open_account_cache(*engine); cache.ok()) {
    if (auto folder = saved_folder_of_subject(*cache, subject)) {
      // The pointer stays valid because the folder lives in this coroutine's frame until the
      // blocking job is awaited.
      auto read = [f = &*folder] { return newest_file_time(*f); };
      try {
        newest = co_await rt::run_blocking(read);
      } catch (const std::exception&) {
        // A failed read does not stop the step: a launch is still armed, and a quick exit can
        // still be told.
        newest = std::nullopt;
      }
    }
  }
  std::optional<std::string> outcome = step == OutcomeStep::Launch ? tracker->arm_restore_outcome(subject, newest)
                                                                   : tracker->settle_restore_outcome(subject, newest);
  if (!outcome) co_return;
  std::optional<std::string> hash;
  if (version_hash) hash = co_await version_hash(subject);
  co_await report_restore_outcome(*engine, std::move(subject), std::move(*outcome), std::move(hash));
}

}  // namespace pq::save_sync
