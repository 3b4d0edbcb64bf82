#pragma once
// Desktop notifications.
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pq::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status notify(const std::string& app_name, const std::string& title, const std::string& body) = 0;
};

// The desktop's notification service on the session bus.
Notifier& desktop_notifier();

class RecordingNotifier final : public Notifier {
 public:
  struct Note {
    std::string title, body;
  };
  Status notify(const std::string&, const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    notes_.push_back({title, body});
    return {};
  }
  std::vector<Note> notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Note> notes_;
};

}  // namespace pq::platform
