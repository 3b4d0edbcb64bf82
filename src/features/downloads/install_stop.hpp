#pragma once
// Internal to the install job: how a transfer stops. The first failure of a
// chunk download (or of its write) is kept before the others are told to
// stop, so theirs only follow it; a cancel or a failed batch stops the
// downloads without a failure of their own.
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "api/error.hpp"

namespace pq::downloads {

class TransferStop {
 public:
  // Keeps `error` when it is the first, then stops the downloads.
  void fail(api::Error error) {
    {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = std::move(error);
    }
    stopped_.store(true);
  }
  void stop() { stopped_.store(true); }
  // Downloads under way end at their next piece once this holds.
  bool stopped() const { return stopped_.load(); }
  bool failed() const {
    std::lock_guard lock(mu_);
    return failure_.has_value();
  }
  std::optional<api::Error> failure() const {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<api::Error> failure_;
  std::atomic<bool> stopped_{false};
};

}  // namespace pq::downloads
