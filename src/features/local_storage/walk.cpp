#include "local_storage/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace pq::local_storage {

namespace fs = std::filesystem;

bool key_lies_in(std::string_view path_key, std::string_view folder_key) {
  if (path_key == folder_key) return true;
  return path_key.size() > folder_key.size() && path_key.starts_with(folder_key) && path_key[folder_key.size()] == '/';
}

namespace {

bool is_launcher_file(const char* name) {
  return std::strcmp(name, ".pylora-launch.json") == 0 || std::strcmp(name, ".pylora-install-state.json") == 0;
}

// The one walk behind both measurements; `check` may be empty.
WalkResult walk_sizes(const fs::path& root, const PauseCheck* check, const WalkPacing& pacing) {
  std::vector<std::string> stack{root.native()};
  std::uint64_t total = 0;
  std::uint64_t counter = 0;
  auto last_check = std::chrono::steady_clock::now();
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    while (const dirent* e = ::readdir(dir)) {
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (++counter % 512 == 0) {
        if (pacing.throttle.count() > 0) std::this_thread::sleep_for(pacing.throttle);
        if (check && *check) {
          auto now = std::chrono::steady_clock::now();
          if (now - last_check >= pacing.check_interval) {
            last_check = now;
            if (auto pause = (*check)()) {
              ::closedir(dir);
              return *pause;
            }
          }
        }
      }
      if (is_launcher_file(name)) continue;
      unsigned char type = e->d_type;
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        stack.push_back(folder + "/" + name);
        continue;
      }
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(folder + "/" + name);
        continue;
      }
      if (st.st_size > 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(dir);
  }
  return total;
}

}  // namespace

WalkResult measure_folder_pausable(const fs::path& folder, const PauseCheck& check, const WalkPacing& pacing) {
  return walk_sizes(folder, &check, pacing);
}

std::uint64_t measure_folder_bytes(const fs::path& folder, const WalkPacing& pacing) {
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

BackgroundThreadMode::~BackgroundThreadMode() {
  if (old_io_ >= 0) (void)io_priority_set(old_io_);
  if (old_policy_ >= 0) {
    sched_param param{};
    param.sched_priority = old_priority_;
    (void)::sched_setscheduler(0, old_policy_, &param);
  }
}

}  // namespace pq::local_storage
