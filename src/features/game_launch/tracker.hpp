#pragma once
// The play sessions open right now, by session id, and the lobby join codes
// waiting for a launched game. Each map has its own lock, held only for one
// operation and never across an await. Times are monotonic nanoseconds
// (Clock::boot_nanos) and compared in whole seconds, truncated.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_launch/records.hpp"

namespace pq::game_launch {

// A session keeps at most this many samples between two reports; later ones
// are dropped until the next report empties the list.
inline constexpr std::size_t kMaxSamplesPerSession = 1000;
// A session silent this long is ended as abandoned.
inline constexpr std::int64_t kAbandonSecs = 180;
// A changed session is reported at least this often.
inline constexpr std::int64_t kReportSecs = 300;
// A pending join code is handed out while younger than this.
inline constexpr std::int64_t kJoinCodeSecs = 300;

struct PlaySession {
  std::string game_id;  // as the caller gave it
  std::string user_id;
  std::vector<QueuedSample> samples;
  std::int64_t last_seen = 0;
  std::int64_t last_report = 0;
  std::uint32_t seconds = 0;  // never lowered
  std::uint32_t base_seconds = 0;
  bool dirty = false;
  bool ended = false;
  bool launcher_tracked = false;
};

// Whole seconds from `then` to `now`, 0 when the clock reads earlier.
std::int64_t whole_secs_between(std::int64_t then, std::int64_t now);

class SessionTracker {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::sdk_sessions::SessionTracker";

  std::string open_session(std::string game_id, std::string user_id, std::int64_t now, bool launcher_tracked);
  // Takes a launcher-tracked session of the same user and game over, or opens
  // a new one.
  std::string begin_session(const std::string& game_id, const std::string& user_id, std::int64_t now);
  bool session_exists(std::string_view session_id, std::string_view game_id) const;
  bool record_heartbeat(std::string_view session_id, std::uint32_t seconds, std::vector<QueuedSample> samples,
                        bool keep_samples, std::int64_t now);
  std::optional<PlaySessionFlush> end_session(std::string_view session_id, std::uint32_t seconds,
                                              std::vector<QueuedSample> samples, bool keep_samples, std::int64_t now);
  std::optional<PlaySessionFlush> end_launcher_session(std::string_view session_id, std::uint32_t elapsed,
                                                       std::int64_t now);
  void touch_launcher_session(std::string_view session_id, std::uint32_t elapsed, std::int64_t now);
  // The games of open sessions, each once, oldest `last_seen` first.
  std::vector<std::string> active_game_ids() const;
  bool has_open_session(std::string_view user_id, std::string_view game_id) const;
  // Abandoned sessions (removed, `ended` true) first, then the periodic
  // reports of changed sessions.
  std::vector<PlaySessionFlush> take_due_reports(std::int64_t now);

  void store_pending_join_code(std::string user_id, std::string game_id, std::string code, std::int64_t now);
  std::optional<std::string> take_pending_join_code(const std::string& user_id, const std::string& game_id,
                                                    std::int64_t now);

  // A copy of one session (tests and diagnostics).
  std::optional<PlaySession> session(std::string_view session_id) const;

 private:
  mutable std::mutex sessions_mu_;
  std::map<std::string, PlaySession, std::less<>> sessions_;
  mutable std::mutex codes_mu_;
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::string>> pending_codes_;
};

PlaySessionFlush to_play_session_flush(const std::string& session_id, const PlaySession& session);

}  // namespace pq::game_launch
