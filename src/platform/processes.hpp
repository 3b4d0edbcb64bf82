#pragma once
// The running processes, as the game-session tracking and the SDK server look
// for a game: what runs, from which executable, with which arguments.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pq::platform {

struct ProcessInfo {
  pid_t pid = 0;
  // None when the system does not show it (another user's process).
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> command_line;
  std::optional<std::filesystem::path> working_dir;
  std::chrono::system_clock::time_point start_time;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process that could be read; one that ends while being read is left out.
  virtual std::vector<ProcessInfo> snapshot() const = 0;
};

// Reads /proc (or another folder of the same shape, for tests).
class ProcProcessTable : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  std::vector<ProcessInfo> snapshot() const override;

 private:
  std::filesystem::path proc_;
};

}  // namespace pq::platform
