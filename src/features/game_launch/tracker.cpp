/*
 * Keeps open play sessions and pending join codes in two maps, each guarded by its own mutex. A
 * session enters through `open_session` or `begin_session`, collects seconds and samples from
 * heartbeats or launcher touches, and leaves when it is ended or found abandoned. Changes set
 * `dirty`, which `take_due_reports` reads and clears to decide what to report in between. Callers
 * pass in the time, so every operation works on the caller's clock reading.
 */
#include "game_launch/tracker.hpp"

#include <algorithm>
#include <limits>

#include "core/uuid.hpp"

namespace pq::game_launch {

namespace {

constexpr std::int64_t kNanosPerSec = 1'000'000'000;

// Linear search; the list it scans is bounded by `kMaxSamplesPerSession`.
bool holds_sample(const std::vector<QueuedSample>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const QueuedSample& s) { return s.sample_id == id; });
}

// The caller must hold `sessions_mu_`. `seconds` is the game's running total, not an increment, so
// repeating a heartbeat adds nothing.
bool heartbeat_locked(PlaySession& s, std::uint32_t seconds, std::vector<QueuedSample> samples, bool keep,
                      std::int64_t now) {
  s.last_seen = now;
  // Added in 64 bits and capped, so the sum cannot wrap. With `base_seconds` 120, a heartbeat of
  // 30 gives 150.
  const std::uint64_t total =
      std::min<std::uint64_t>(std::uint64_t{s.base_seconds} + seconds, std::numeric_limits<std::uint32_t>::max());
  // A late or smaller total is ignored and does not mark the session as changed.
  if (total > s.seconds) {
    s.seconds = static_cast<std::uint32_t>(total);
    s.dirty = true;
  }
  if (!keep) return true;
  for (auto& sample : samples) {
    if (s.samples.size() >= kMaxSamplesPerSession) break;
    // Compares only with samples held since the last periodic report, as that report empties the
    // list.
    if (holds_sample(s.samples, sample.sample_id)) continue;
    s.samples.push_back(std::move(sample));
    s.dirty = true;
  }
  return true;
}

}  // namespace

// Truncates: 1,999,999,999 ns apart is 1 s.
std::int64_t whole_secs_between(std::int64_t then, std::int64_t now) {
  return now <= then ? 0 : (now - then) / kNanosPerSec;
}

// Copies the samples and leaves the session as it is; callers clear or erase it themselves and may
// override `ended`.
PlaySessionFlush to_play_session_flush(const std::string& session_id, const PlaySession& s) {
  return PlaySessionFlush{session_id, s.user_id, s.game_id, std::nullopt, s.seconds, s.ended, s.samples};
}

std::string SessionTracker::open_session(std::string game_id, std::string user_id, std::int64_t now,
                                         bool launcher_tracked) {
  std::string id = random_uuid_v4().to_string();
  PlaySession s;
  s.game_id = std::move(game_id);
  s.user_id = std::move(user_id);
  s.last_seen = now;
  // Counts as a report just made, so the first periodic one comes at least `kReportSecs` after
  // opening.
  s.last_report = now;
  s.launcher_tracked = launcher_tracked;
  std::lock_guard lock(sessions_mu_);
  sessions_.insert_or_assign(id, std::move(s));
  return id;
}

std::string SessionTracker::begin_session(const std::string& game_id, const std::string& user_id, std::int64_t now) {
  {
    // The lock ends with this block because `open_session` locks the same non-recursive mutex;
    // holding it across that call would deadlock.
    std::lock_guard lock(sessions_mu_);
    for (auto& [id, s] : sessions_) {
      if (s.game_id == game_id && s.user_id == user_id && s.launcher_tracked && !s.ended) {
        // From here `touch_launcher_session` and `end_launcher_session` ignore this session, so
        // the launch task can no longer change or end it.
        s.launcher_tracked = false;
        // The game counts from its own start, so the launcher's seconds so far become the base for
        // later heartbeats.
        s.base_seconds = s.seconds;
        s.last_seen = now;
        return id;
      }
    }
  }
  return open_session(game_id, user_id, now, false);
}

// A known session id under another game counts as missing.
bool SessionTracker::session_exists(std::string_view session_id, std::string_view game_id) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session_id);
  return it != sessions_.end() && it->second.game_id == game_id;
}

bool SessionTracker::record_heartbeat(std::string_view session_id, std::uint32_t seconds,
                                      std::vector<QueuedSample> samples, bool keep_samples, std::int64_t now) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return false;
  return heartbeat_locked(it->second, seconds, std::move(samples), keep_samples, now);
}

// Applies the last heartbeat and removes the session under one lock, so a second call with the
// same id gives none. The flush is returned even when nothing changed since the last report.
std::optional<PlaySessionFlush> SessionTracker::end_session(std::string_view session_id, std::uint32_t seconds,
                                                            std::vector<QueuedSample> samples, bool keep_samples,
                                                            std::int64_t now) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  heartbeat_locked(it->second, seconds, std::move(samples), keep_samples, now);
  // Must be built before the erase, which invalidates `it` and the strings it refers to.
  PlaySessionFlush flush = to_play_session_flush(it->first, it->second);
  flush.ended = true;
  sessions_.erase(it);
  return flush;
}

std::optional<PlaySessionFlush> SessionTracker::end_launcher_session(std::string_view session_id, std::uint32_t elapsed,
                                                                     std::int64_t now) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !it->second.launcher_tracked) return std::nullopt;
  PlaySession& s = it->second;
  s.last_seen = now;
  // `elapsed` is the whole time since launch, so the larger value wins instead of a sum.
  s.seconds = std::max(s.seconds, elapsed);
  PlaySessionFlush flush = to_play_session_flush(it->first, s);
  flush.ended = true;
  sessions_.erase(it);
  return flush;
}

void SessionTracker::touch_launcher_session(std::string_view session_id, std::uint32_t elapsed, std::int64_t now) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !it->second.launcher_tracked) return;
  // Refreshed even when the seconds do not grow, which keeps the session from being abandoned.
  it->second.last_seen = now;
  if (elapsed > it->second.seconds) {
    it->second.seconds = elapsed;
    it->second.dirty = true;
  }
}

std::vector<std::string> SessionTracker::active_game_ids() const {
  std::vector<std::pair<std::int64_t, std::string>> open;
  {
    std::lock_guard lock(sessions_mu_);
    for (const auto& [id, s] : sessions_)
      if (!s.ended) open.emplace_back(s.last_seen, s.game_id);
  }
  // Works on copies after the lock is released; the stable sort keeps equal times in session id
  // order.
  std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [seen, game] : open)
    if (std::find(out.begin(), out.end(), game) == out.end()) out.push_back(std::move(game));
  return out;
}

bool SessionTracker::has_open_session(std::string_view user_id, std::string_view game_id) const {
  std::lock_guard lock(sessions_mu_);
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    return !entry.second.ended && entry.second.user_id == user_id && entry.second.game_id == game_id;
  });
}

std::vector<PlaySessionFlush> SessionTracker::take_due_reports(std::int64_t now) {
  std::vector<PlaySessionFlush> out;
  std::lock_guard lock(sessions_mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // Abandoned sessions go first, so none of them also yields a periodic report below.
    if (whole_secs_between(it->second.last_seen, now) >= kAbandonSecs) {
      PlaySessionFlush flush = to_play_session_flush(it->first, it->second);
      flush.ended = true;
      out.push_back(std::move(flush));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [id, s] : sessions_) {
    // A session without changes keeps its old `last_report`, so after a long quiet spell its next
    // change is reported by the next call.
    if (!s.dirty || whole_secs_between(s.last_report, now) < kReportSecs) continue;
    PlaySessionFlush flush = to_play_session_flush(id, s);
    flush.ended = false;
    out.push_back(std::move(flush));
    // The flush now holds the only copy of these samples; `seconds` stays, since reports carry the
    // running total.
    s.samples.clear();
    s.dirty = false;
    s.last_report = now;
  }
  return out;
}

void SessionTracker::store_pending_join_code(std::string user_id, std::string game_id, std::string code,
                                             std::int64_t now) {
  std::lock_guard lock(codes_mu_);
  // A newer code for the same user and game replaces the old one and restarts its age.
  pending_codes_.insert_or_assign({std::move(user_id), std::move(game_id)}, std::pair{now, std::move(code)});
}

std::optional<std::string> SessionTracker::take_pending_join_code(const std::string& user_id,
                                                                  const std::string& game_id, std::int64_t now) {
  std::lock_guard lock(codes_mu_);
  auto it = pending_codes_.find({user_id, game_id});
  if (it == pending_codes_.end()) return std::nullopt;
  auto [stored, code] = std::move(it->second);
  // Erased before the age check, so an expired code is dropped as well. One stored 299 s ago is
  // returned, one stored 300 s ago is not.
  pending_codes_.erase(it);
  if (whole_secs_between(stored, now) >= kJoinCodeSecs) return std::nullopt;
  return code;
}

std::optional<PlaySession> SessionTracker::session(std::string_view session_id) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pq::game_launch
