#include "platform/confirm_delay.hpp"

#include <utility>

namespace pq::platform {

ConfirmDelay::ConfirmDelay(StartTimer start_timer, std::function<void(bool)> set_confirm_enabled,
                           std::chrono::milliseconds delay)
    : start_timer_(std::move(start_timer)), set_confirm_enabled_(std::move(set_confirm_enabled)), delay_(delay) {
  set_confirm_enabled_(false);
}

ConfirmDelay::~ConfirmDelay() { stop_timer(); }

void ConfirmDelay::shown() {
  if (enabled_ || cancel_) return;
  cancel_ = start_timer_(delay_, [this] {
    cancel_ = nullptr;
    enabled_ = true;
    set_confirm_enabled_(true);
  });
}

void ConfirmDelay::hidden() {
  stop_timer();
  if (enabled_) {
    enabled_ = false;
    set_confirm_enabled_(false);
  }
}

bool ConfirmDelay::accepts(ConfirmAnswer answer) const { return answer != ConfirmAnswer::Confirmed || enabled_; }

void ConfirmDelay::stop_timer() {
  if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

}  // namespace pq::platform
