/*
 * Each show() notes its request, takes the oldest queued answer and hands it to the callback
 * before returning, so a dialog never stays open. Windows, folders and answers have to be set up
 * first, because a dialog uses what is queued at the moment it is shown. One mutex guards this
 * state, and the getters return copies.
 */
#pragma once
// File dialogs for tests: each dialog records its kind and settings and is
// answered from a queue of scripted answers (cancelled when the queue is empty).
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogs.hpp"

namespace pq::platform {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  struct Shown {
    PickKind kind;
    DialogSettings settings;
  };

  void open_window(std::string label) {
    std::lock_guard lock(mutex_);
    windows_.insert(std::move(label));
  }
  void close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  void set_known_folders(KnownFolders folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
  }
  void answer_next(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  bool window_exists(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return windows_.count(std::string(label)) > 0;
  }
  KnownFolders known_folders() const override {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  void show(PickKind kind, DialogSettings settings, std::function<void(DialogAnswer)> done) override {
    // Stays default-constructed when nothing is queued, and that value then goes to the callback.
    DialogAnswer answer;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back({kind, std::move(settings)});
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    // Runs after the lock is released: the callback may call back into this object, for example to
    // show another dialog, and the mutex is not recursive.
    done(std::move(answer));
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> windows_;
  KnownFolders folders_;
  std::deque<DialogAnswer> answers_;
  std::vector<Shown> shown_;
};

}  // namespace pq::platform
