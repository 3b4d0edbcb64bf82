/*
 * Steps a ConfirmDelay through showing, hiding and closing, and checks that it accepts a confirm
 * only once its timer has fired after shown(), while a cancel passes in each state tried. The
 * timers are stored callbacks, so time moves only when fire_all() runs, and Rig logs each switch
 * of the button in order.
 */
#include "platform/confirm_delay.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace pq::platform {
namespace {

using std::chrono::milliseconds;

// Timers that fire only when the test says so.
struct ManualTimers {
  std::map<int, std::function<void()>> pending;
  std::vector<milliseconds> started;
  // Ids are not reused, so a late cancel cannot erase another timer.
  int next = 0;

  ConfirmDelay::StartTimer starter() {
    return [this](milliseconds delay, std::function<void()> fire) {
      const int id = next++;
      pending.emplace(id, std::move(fire));
      started.push_back(delay);
      // Cancelling after the timer has fired erases nothing. The closure holds this, so the timers
      // must outlive the delay.
      return std::function<void()>([this, id] { pending.erase(id); });
    };
  }
  void fire_all() {
    // Emptied before the calls, since a callback may start or cancel a timer and so change pending
    // during the loop.
    auto now = std::move(pending);
    pending.clear();
    for (auto& [id, fire] : now) fire();
  }
};

struct Rig {
  ManualTimers timers;
  std::vector<bool> enabled;  // every call of set_confirm_enabled
  // Declared last: construction already calls the lambda, which needs enabled to exist.
  ConfirmDelay delay{timers.starter(), [this](bool on) { enabled.push_back(on); }};

  bool confirms() const { return delay.accepts(ConfirmAnswer::Confirmed); }
  bool cancels() const { return delay.accepts(ConfirmAnswer::Cancelled); }
};

TEST(ConfirmDelay, ConfirmWaitsUntilTheDialogHasBeenShownForTheDelay) {
  Rig rig;
  EXPECT_EQ(rig.enabled, std::vector<bool>{false});
  EXPECT_FALSE(rig.confirms());
  EXPECT_TRUE(rig.cancels());

  // Not shown yet: no time runs, and nothing enables the button.
  rig.timers.fire_all();
  EXPECT_FALSE(rig.confirms());

  rig.delay.shown();
  rig.delay.shown();  // a second map while the delay runs starts no second timer
  ASSERT_EQ(rig.timers.started, std::vector<milliseconds>{kConfirmDelay});
  EXPECT_GE(kConfirmDelay, milliseconds(800));
  EXPECT_FALSE(rig.confirms());
  EXPECT_TRUE(rig.cancels());

  rig.timers.fire_all();
  EXPECT_TRUE(rig.confirms());
  EXPECT_EQ(rig.enabled, (std::vector<bool>{false, true}));

  rig.delay.shown();  // already armed
  EXPECT_EQ(rig.timers.started.size(), 1u);
}

TEST(ConfirmDelay, HidingTheDialogHoldsConfirmBackAndRestartsTheDelay) {
  Rig rig;
  rig.delay.shown();
  rig.delay.hidden();  // before the delay passed: its timer is cancelled
  EXPECT_TRUE(rig.timers.pending.empty());
  EXPECT_FALSE(rig.confirms());

  rig.delay.shown();
  rig.timers.fire_all();
  ASSERT_TRUE(rig.confirms());
  rig.delay.hidden();
  EXPECT_FALSE(rig.confirms());
  EXPECT_EQ(rig.enabled, (std::vector<bool>{false, true, false}));

  rig.delay.shown();
  // One cancelled, one fired, one now running.
  EXPECT_EQ(rig.timers.started.size(), 3u);
  EXPECT_FALSE(rig.confirms());
  rig.timers.fire_all();
  EXPECT_TRUE(rig.confirms());
}

TEST(ConfirmDelay, ADialogClosedEarlyLeavesNoTimer) {
  ManualTimers timers;
  {
    ConfirmDelay delay(timers.starter(), [](bool) {});
    delay.shown();
    ASSERT_EQ(timers.pending.size(), 1u);
  }
  // Leaving the scope destroyed the delay, which must cancel its running timer.
  EXPECT_TRUE(timers.pending.empty());
}

}  // namespace
}  // namespace pq::platform
