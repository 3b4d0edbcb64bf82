#pragma once
// Containment of path keys and folder walks of the local-storage side: the comparison
// form of a path, the size walk that measures an install (with its pause
// check for the background worker) and the switch of the walking thread into
// background mode.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pq::local_storage {

// On comparison forms (game_folders::path_key_text): `path` equals `folder`, or is longer, starts with it and
// has "/" right after it. "c:/games/x2" does not lie in "c:/games/x".
bool key_lies_in(std::string_view path_key, std::string_view folder_key);

// Why the worker gives way (the record's enum lives with the records).
enum class PauseReason { GameRunning, CpuBusy, Fullscreen, Downloading };

struct WalkPause {
  PauseReason reason = PauseReason::GameRunning;
  std::optional<std::string> running_title;
  bool operator==(const WalkPause&) const = default;
};

// Asked now and then during a walk; a reason stops the walk.
using PauseCheck = std::function<std::optional<WalkPause>()>;

// The walk's own pacing. The defaults are the product's; the benchmark turns
// the sleeps off and tests shorten the check interval.
struct WalkPacing {
  // Slept after every 512th entry.
  std::chrono::milliseconds throttle{2};
  // The pause check runs at a 512th entry once this much time has passed
  // since the last check (or the start).
  std::chrono::seconds check_interval{30};
};

using WalkResult = std::variant<std::uint64_t, WalkPause>;

// The sum of the listed sizes of the files below `folder`, at any depth.
// Links are neither counted nor followed, ".pylora-launch.json" and
// ".pylora-install-state.json" are not counted, unreadable folders and
// entries are skipped. The folder itself is read even when it is a link. A
// missing folder measures 0.
WalkResult measure_folder_pausable(const std::filesystem::path& folder, const PauseCheck& check,
                                   const WalkPacing& pacing = {});
std::uint64_t measure_folder_bytes(const std::filesystem::path& folder, const WalkPacing& pacing = {});

// While alive, the calling thread runs at idle processor priority
// (SCHED_IDLE) and idle disk priority; the previous settings come back when
// it ends, as far as the system lets an unprivileged thread return.
class BackgroundThreadMode {
 public:
  BackgroundThreadMode();
  ~BackgroundThreadMode();
  BackgroundThreadMode(const BackgroundThreadMode&) = delete;
  BackgroundThreadMode& operator=(const BackgroundThreadMode&) = delete;

 private:
  int old_policy_ = -1;
  int old_priority_ = 0;
  int old_io_ = -1;
};

// Runs `job` on a thread of its own in background mode and waits for it. The
// thread ends with the job, so no pool thread is left at idle priority when
// the system refuses the way back.
template <class F>
auto run_in_background_thread(F&& job) -> decltype(job());

}  // namespace pq::local_storage

#include "local_storage/walk_inl.hpp"
