/*
 * Notes are appended under a mutex and read back as a copy, so a test can inspect them while other
 * threads still notify.
 */
#pragma once
// A notifier that keeps every notification it is given.
#include <mutex>
#include <string>
#include <vector>

#include "platform/notify.hpp"

namespace pq::platform {

class RecordingNotifier final : public Notifier {
 public:
  struct Note {
    std::string title, body;
  };
  // The first argument is dropped, so tests cannot check it here; the answer is success every
  // time.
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
