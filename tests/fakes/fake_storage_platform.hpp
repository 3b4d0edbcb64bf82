#pragma once
// A machine for the local-storage tests: the processes, the processor usage
// readings and the disks are whatever the test puts in.
#include <deque>
#include <functional>
#include <mutex>

#include "local_storage/system.hpp"

namespace pq::testing {

class FakeStoragePlatform final : public local_storage::StoragePlatform {
 public:
  std::vector<platform::ProcessInfo> processes() override {
    if (on_processes) on_processes();
    std::lock_guard lock(mu_);
    return processes_;
  }
  // Called on every process listing (set before the platform is shared).
  std::function<void()> on_processes;
  std::optional<double> processor_usage() override {
    std::lock_guard lock(mu_);
    ++usage_reads_;
    if (!usage_script_.empty()) {
      double v = usage_script_.front();
      usage_script_.pop_front();
      return v;
    }
    return usage_;
  }
  std::vector<local_storage::DiskInfo> disks() override {
    std::lock_guard lock(mu_);
    return disks_;
  }
  std::string system_drive() override { return system_drive_; }

  void run(const std::filesystem::path& executable) {
    std::lock_guard lock(mu_);
    platform::ProcessInfo p;
    p.pid = static_cast<pid_t>(1000 + processes_.size());
    p.executable = executable;
    processes_.push_back(p);
  }
  void stop_all() {
    std::lock_guard lock(mu_);
    processes_.clear();
  }
  void set_usage(std::optional<double> usage) {
    std::lock_guard lock(mu_);
    usage_ = usage;
  }
  // Readings given out first, one per call, before the steady value.
  void script_usage(std::deque<double> readings) {
    std::lock_guard lock(mu_);
    usage_script_ = std::move(readings);
  }
  int usage_reads() {
    std::lock_guard lock(mu_);
    return usage_reads_;
  }
  void set_disks(std::vector<local_storage::DiskInfo> disks) {
    std::lock_guard lock(mu_);
    disks_ = std::move(disks);
  }
  std::string system_drive_ = "/";

 private:
  std::mutex mu_;
  std::vector<platform::ProcessInfo> processes_;
  std::optional<double> usage_ = 5.0;
  std::deque<double> usage_script_;
  int usage_reads_ = 0;
  std::vector<local_storage::DiskInfo> disks_;
};

}  // namespace pq::testing
