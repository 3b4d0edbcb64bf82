#pragma once
// Confirmation dialogs for tests: each dialog records its request and is
// answered from a queue of scripted answers. With nothing queued it stays
// open until answer_open() or dismiss_all() closes it.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/confirm_dialog.hpp"

namespace pq::platform {

class ScriptedConfirmDialogs final : public ConfirmDialogs {
 public:
  // Called when a dialog stays open (nothing queued), outside the lock.
  std::function<void()> on_open;

  void answer_next(ConfirmAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
  }
  std::vector<ConfirmRequest> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::size_t open_count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
  }
  // Answers the oldest dialog still open; false when none is.
  bool answer_open(ConfirmAnswer answer) {
    std::function<void(ConfirmAnswer)> done;
    {
      std::lock_guard lock(mutex_);
      if (open_.empty()) return false;
      done = std::move(open_.front());
      open_.pop_front();
    }
    done(answer);
    return true;
  }

  void show(ConfirmRequest request, std::function<void(ConfirmAnswer)> done) override {
    std::optional<ConfirmAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(std::move(request));
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      } else {
        open_.push_back(std::move(done));
      }
    }
    if (answer) {
      done(*answer);
    } else if (on_open) {
      on_open();
    }
  }
  void dismiss_all() override {
    while (answer_open(ConfirmAnswer::Cancelled)) {
    }
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ConfirmAnswer> answers_;
  std::deque<std::function<void(ConfirmAnswer)>> open_;
  std::vector<ConfirmRequest> shown_;
};

}  // namespace pq::platform
