#pragma once
// A shell that records every request and answers with the configured result.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace pq::platform {

class RecordingShell final : public Shell {
 public:
  struct Call {
    std::string kind;  // "open" or "reveal"
    std::string target;
  };
  Status open(std::string_view target) override { return record("open", std::string(target)); }
  Status reveal_folder(const std::filesystem::path& folder) override { return record("reveal", folder.string()); }

  void fail_with(std::string reason) { failure_ = std::move(reason); }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls once there are at least `count` (opens made off the caller's
  // thread land a little later), or as they are after a few seconds.
  std::vector<Call> wait_for_calls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  Status record(std::string kind, std::string target) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(kind), std::move(target)});
    changed_.notify_all();
    if (!failure_.empty()) return err(failure_);
    return {};
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::string failure_;
};

}  // namespace pq::platform
