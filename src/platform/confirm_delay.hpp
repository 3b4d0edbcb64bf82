#pragma once
// When the confirm button of a native confirmation dialog may be pressed:
// only once the dialog has been on screen for kConfirmDelay. A click or key
// press meant for the page, made just as the dialog appears, must not
// confirm. Cancel is never held back. The toolkit side feeds in when the
// dialog is shown and hidden and lends a timer; the timer is injected so
// the rule is tested without waiting.
#include <chrono>
#include <functional>

#include "platform/confirm_dialog.hpp"

namespace pq::platform {

inline constexpr std::chrono::milliseconds kConfirmDelay{1000};

class ConfirmDelay {
 public:
  // Calls `fire` once after `delay` unless the returned cancel is called
  // first; the cancel may be called after the timer fired.
  using StartTimer = std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> fire)>;

  // `set_confirm_enabled` makes the confirm button pressable or not; it is
  // called with false at once.
  ConfirmDelay(StartTimer start_timer, std::function<void(bool)> set_confirm_enabled,
               std::chrono::milliseconds delay = kConfirmDelay);
  ~ConfirmDelay();
  ConfirmDelay(const ConfirmDelay&) = delete;
  ConfirmDelay& operator=(const ConfirmDelay&) = delete;

  // The dialog is on screen: the delay starts, unless it already runs or
  // has passed.
  void shown();
  // The dialog left the screen: confirm is held back again, and the delay
  // starts afresh when it is shown next.
  void hidden();

  // Whether an answer given now counts; a Confirmed before the delay has
  // passed does not.
  bool accepts(ConfirmAnswer answer) const;

 private:
  void stop_timer();

  StartTimer start_timer_;
  std::function<void(bool)> set_confirm_enabled_;
  std::chrono::milliseconds delay_;
  std::function<void()> cancel_;  // set while the delay runs
  bool enabled_ = false;
};

}  // namespace pq::platform
