/*
 * Follows a restored save version through the next launch and names how it turned out. A restore
 * leaves one entry per subject, a launch arms it, and settling the armed entry removes it and
 * yields at most one outcome text. The entries are shared under one mutex, and the public methods
 * that touch them take it themselves, so none of them may call another.
 */
#include "save_sync/restore_outcomes.hpp"

#include <chrono>
#include <utility>

#include "api/request.hpp"
#include "core/hash.hpp"

namespace pq::save_sync {

namespace {

// Milliseconds on a steady clock, so a change of the system time cannot stretch or shrink a
// window; the first call starts it near 0.
std::uint64_t since_first_use() {
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A later `then` gives 0, since the unsigned subtraction would otherwise wrap to a huge age.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

OutcomeTracker::OutcomeTracker(Now now) : now_(std::move(now)) {}

std::uint64_t OutcomeTracker::now() const { return now_ ? now_() : since_first_use(); }

std::optional<std::string> OutcomeTracker::record_restore(const std::string& subject, const std::string& version_id) {
  std::lock_guard lock(mutex_);
  const std::uint64_t at = now();
  std::optional<std::string> outcome;
  // Extracting takes the old entry out, and the node keeps `before` valid until this block ends.
  // Restoring the same version again is no roll back, but it does restart the window unarmed.
  if (auto node = entries_.extract(subject)) {
    const OutcomeEntry& before = node.mapped();
    if (before.restored_version != version_id && elapsed(at, before.recorded_at) < kRollBackWindowMs)
      outcome = std::string(kOutcomeRolledBack);
  }
  entries_[subject] = OutcomeEntry{version_id, at, false, 0, std::nullopt};
  return outcome;
}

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
  // An entry too old to be tied to this launch is dropped here, when it is next looked up.
  if (elapsed(at, it->second.recorded_at) > kLaunchWindowMs) {
    entries_.erase(it);
    return std::nullopt;
  }
  // A second launch before settling keeps the first one's time and `newest`.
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
  // Copied first, because erasing invalidates `it`.
  const OutcomeEntry entry = it->second;
  entries_.erase(it);
  // The short run is tested first, so it counts as a failed launch even if the newest save
  // changed.
  if (elapsed(now(), entry.armed_at) < kLaunchFailedMs) return std::string(kOutcomeLaunchFailed);
  if (entry.newest_at_launch && newest && *entry.newest_at_launch != *newest) return std::string(kOutcomeSaveLoaded);
  return std::nullopt;
}

std::optional<std::string> build_id_hash(std::string_view build_id) {
  if (build_id.empty()) return std::nullopt;
  return sha256_hex(build_id);
}

rt::Task<void> report_restore_outcome(const SaveEngine& engine, std::string subject, std::string outcome,
                                      std::optional<std::string> game_version_hash) {
  // Without a session nothing is sent, and a failed post is ignored.
  if (!engine.session) co_return;
  RestoreOutcomeBody body{std::move(subject), std::string(kObservationOs), std::move(game_version_hash),
                          std::move(outcome)};
  (void)co_await api::authorized_post<json::Value>(*engine.session, "/cloud-saves/restore-outcomes", body);
}

}  // namespace pq::save_sync
