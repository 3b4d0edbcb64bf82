/*
 * Measures folders by summing file sizes and can put the measuring thread into background mode.
 * Both public measurements share one walk, which sleeps and asks the pause check only at every
 * 512th entry, so the cost of asking stays small. A pause ends the walk and replaces the total, so
 * a partial sum never reaches the caller.
 */
#include "local_storage/walk.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "core/outside_files.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;

bool key_lies_in(std::string_view path_key, std::string_view folder_key) {
  if (path_key == folder_key) return true;
  // The size test comes first and keeps the index in range. The folder key must not end in "/":
  // with "c:/" the character after the prefix of "c:/games" is "g", and the test fails.
  return path_key.size() > folder_key.size() && path_key.starts_with(folder_key) && path_key[folder_key.size()] == '/';
}

namespace {

bool is_launcher_file(std::string_view name) {
  return name == ".pylora-launch.json" || name == ".pylora-install-state.json";
}

// The one walk behind both measurements; `check` may be empty.
WalkResult walk_sizes(const fs::path& root, const PauseCheck* check, const WalkPacing& pacing) {
  auto folder = FolderHandle::open(root);
  if (!folder) return std::uint64_t{0};
  std::uint64_t total = 0;
  std::uint64_t counter = 0;
  std::optional<WalkPause> paused;
  auto last_check = std::chrono::steady_clock::now();
  (void)walk_folder(*folder, [&](const WalkEntry& e) {
    // Entries are counted before the skip below, so ignored ones count too. A walk over 1300
    // entries stops here at 512 and 1024; one with fewer than 512 never sleeps or asks.
    if (++counter % 512 == 0) {
      if (pacing.throttle.count() > 0) std::this_thread::sleep_for(pacing.throttle);
      if (check && *check) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_check >= pacing.check_interval) {
          last_check = now;
          if ((paused = (*check)())) return WalkStep::Stop;
        }
      }
    }
    // The launcher's own files are not counted, nor a folder of such a name.
    if (is_launcher_file(e.name)) return WalkStep::Skip;
    if (e.kind == EntryKind::File) total += e.size;
    return WalkStep::Enter;
  });
  if (paused) return *paused;
  return total;
}

}  // namespace

WalkResult measure_folder_pausable(const fs::path& folder, const PauseCheck& check, const WalkPacing& pacing) {
  return walk_sizes(folder, &check, pacing);
}

std::uint64_t measure_folder_bytes(const fs::path& folder, const WalkPacing& pacing) {
  // Without a check the walk cannot yield a WalkPause, so this std::get always finds the number.
  return std::get<std::uint64_t>(walk_sizes(folder, nullptr, pacing));
}

namespace {

// ioprio_set/ioprio_get have no C library wrapper.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

int io_priority_get() { return static_cast<int>(::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0)); }
int io_priority_set(int value) { return static_cast<int>(::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value)); }

}  // namespace

// Each old value is stored only after its switch succeeded. A field still at -1 tells the
// destructor that there is nothing to put back.
BackgroundThreadMode::BackgroundThreadMode() {
  // With pid 0 both calls act on the calling thread only.
  int policy = ::sched_getscheduler(0);
  sched_param param{};
  if (policy >= 0 && ::sched_getparam(0, &param) == 0) {
    sched_param idle{};
    idle.sched_priority = 0;
    if (::sched_setscheduler(0, SCHED_IDLE, &idle) == 0) {
      old_policy_ = policy;
      old_priority_ = param.sched_priority;
    }
  }
  int io = io_priority_get();
  if (io >= 0 && io_priority_set(kIoprioClassIdle << kIoprioClassShift) == 0) old_io_ = io;
}

// Must run on the thread that ran the constructor, since the calls act on the calling thread.
BackgroundThreadMode::~BackgroundThreadMode() {
  if (old_io_ >= 0) (void)io_priority_set(old_io_);
  if (old_policy_ >= 0) {
    sched_param param{};
    param.sched_priority = old_priority_;
    (void)::sched_setscheduler(0, old_policy_, &param);
  }
}

}  // namespace pq::local_storage
