#pragma once
// Starting another program directly: no shell, no descriptors beyond the
// standard three, default signal dispositions and an empty signal mask.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace pq::platform {

struct SpawnOptions {
  // Looked up on PATH when the program names no folder.
  bool search_path = false;
  // The child's working folder; ignored when it is not a folder.
  std::optional<std::filesystem::path> working_dir;
  // Added to the launcher's own environment, in order; a name that is already
  // there takes the new value.
  std::vector<std::pair<std::string, std::string>> environment;
};

// argv[0] is `args[0]`; the program is `program`. Gives the child's pid, or
// the system's error text.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            const SpawnOptions& options = {});

// Reaps the child on a background thread.
void reap_in_background(pid_t pid);

// A started child. Whoever holds it may wait for it; a child nobody waited
// for is reaped in the background when the handle goes away.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Without blocking: none while the child runs, else its exit status (128 +
  // the signal when a signal ended it). Asking again gives the same status.
  Result<std::optional<int>> try_wait();
  // Blocks until the child ends; its exit status as above.
  Result<int> wait();
  // Sends a signal; nothing once the child was waited for.
  Status kill(int signal);

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// Calls `ended` once, on a thread of its own, as soon as the child has ended
// (at once when it already had). The child is not reaped: try_wait and wait
// still give its status.
void when_child_ends(ChildProcess& child, std::function<void()> ended);

// spawn_program, holding the child.
Result<ChildProcess> start_program(const std::string& program, const std::vector<std::string>& args,
                                   const SpawnOptions& options = {});

// Whether the file is started through Wine: its extension is ".exe", ".bat"
// or ".cmd", in any case.
bool is_windows_program(const std::filesystem::path& program);

inline constexpr std::string_view wine_missing_text = "Windows programs need Wine, and no \"wine\" was found on PATH";

// Runs a Windows program as "wine <program> <args...>" with WINEPREFIX set to
// `prefix` (when given) among `options.environment`. Fails with
// `wine_missing_text` when no "wine" is on PATH.
Result<ChildProcess> start_windows_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::optional<std::filesystem::path>& prefix,
                                           SpawnOptions options = {});

}  // namespace pq::platform
