#pragma once
// What became of a restore: the backend learns whether the game was started
// after it ("launched"), loaded the restored save ("save_loaded"), ended at
// once ("launch_failed"), or whether the user quickly restored another
// version instead ("rolled_back"). One pending restore per subject is kept in
// memory; each outcome is reported once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "json/codec.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/records/state_records.hpp"

namespace pq::save_sync {

inline constexpr std::string_view kOutcomeLaunched = "launched";
inline constexpr std::string_view kOutcomeSaveLoaded = "save_loaded";
inline constexpr std::string_view kOutcomeRolledBack = "rolled_back";
inline constexpr std::string_view kOutcomeLaunchFailed = "launch_failed";

// A restore another one within this time undoes is "rolled_back"; a launch
// later than this after the restore says nothing about it.
inline constexpr std::uint64_t kRollBackWindowMs = 900'000;
inline constexpr std::uint64_t kLaunchWindowMs = 1'800'000;
// A game that ends sooner than this after its launch failed to start.
inline constexpr std::uint64_t kLaunchFailedMs = 20'000;

struct OutcomeEntry {
  std::string restored_version;
  std::uint64_t recorded_at = 0;
  bool armed = false;
  std::uint64_t armed_at = 0;
  std::optional<std::int64_t> newest_at_launch;  // seconds since 1970
};

class OutcomeTracker {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::portability::OutcomeTracker";
  // Milliseconds of a monotonic clock; the default counts from the first use.
  using Now = std::function<std::uint64_t()>;
  explicit OutcomeTracker(Now now = {});

  // A version was put in place: "rolled_back" when another version of the
  // subject was restored less than 900,000 ms before.
  std::optional<std::string> record_restore(const std::string& subject, const std::string& version_id);
  bool has_pending_outcome(const std::string& subject) const;
  // The game starts: "launched" the first time within 30 minutes of the
  // restore; a later start forgets the restore.
  std::optional<std::string> arm_restore_outcome(const std::string& subject, std::optional<std::int64_t> newest);
  // The game ended: "launch_failed" within 20 s of its start, else
  // "save_loaded" when the newest file time of the save folder moved.
  std::optional<std::string> settle_restore_outcome(const std::string& subject, std::optional<std::int64_t> newest);
  // The signed-in user changed: the restores waiting for an outcome were
  // the previous user's.
  void clear();

 private:
  std::uint64_t now() const;
  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, OutcomeEntry> entries_;
};

// The operating system the backend files observations under.
inline constexpr std::string_view kObservationOs = "windows";

// The build hash of an owned game: the SHA-256 of its install's build id;
// none for an empty build id.
std::optional<std::string> build_id_hash(std::string_view build_id);

// Posts one outcome; a failure is dropped (an outcome is never sent twice).
rt::Task<void> report_restore_outcome(const SaveEngine& engine, std::string subject, std::string outcome,
                                      std::optional<std::string> game_version_hash);

// The newest modification time (whole seconds since 1970, 0 before it) of
// the files below the folder (links below it not followed, unreadable
// entries skipped); 0 for a folder without files, none when it is missing.
std::optional<std::int64_t> newest_file_time(const std::filesystem::path& folder);

// The installed build id of an owned game (from its install folder's
// state); none when it is not installed here or has none.
using InstalledBuild = std::function<rt::Task<std::optional<std::string>>(std::string game_id)>;
// The build hash an outcome is filed under: for an "external:" subject the
// fingerprint of the executable its chosen launch names (none for a link),
// for any other the hash of its game's installed build id. None when
// anything on the way is missing.
rt::Task<std::optional<std::string>> subject_game_version_hash(std::shared_ptr<const SaveEngine> engine,
                                                               InstalledBuild installed_build, std::string subject);
using GameVersionHash = std::function<rt::Task<std::optional<std::string>>(std::string subject)>;

// The steps a game's observer runs around one launch: before watching it
// arms the subject's pending restore, after it settles it, each with the
// newest file time of the subject's save folder. What that answers is
// reported with the build hash, and the step waits for the report. Nothing
// happens for a subject without a pending restore.
enum class OutcomeStep { Launch, Exit };
rt::Task<void> run_restore_outcome_step(std::shared_ptr<const SaveEngine> engine,
                                        std::shared_ptr<OutcomeTracker> tracker, GameVersionHash version_hash,
                                        std::string subject, OutcomeStep step);

}  // namespace pq::save_sync
