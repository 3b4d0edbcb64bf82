#pragma once
// An event sink that keeps every event as "<name> <payload>", for tests.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_sink.hpp"

namespace pq::testing {

class RecordingEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu_);
    seen_.emplace_back(std::string(event) + " " + std::string(payload));
    return {};
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // What was seen so far, forgetting it.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }
  void clear() { (void)take(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

}  // namespace pq::testing
