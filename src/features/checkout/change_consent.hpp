#pragma once
// The user's say, in a native dialog over the main window, before a change
// that gives up something paid: cancelling or withdrawing from a paid plan,
// cancelling a paid membership or leaving it for a free one. A page script
// may call any command; only the dialog's confirm button lets such a change
// go to the backend. One dialog at a time; one still open when the signed-in
// user changes closes as a refusal.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/confirm_dialog.hpp"
#include "runtime/task.hpp"

namespace pq::checkout {

// The refusal when the user keeps what they have.
inline constexpr std::string_view kChangeDeclined =
    "Not changed: the change was declined in the launcher's confirmation window";
// The refusal when no dialog can be shown: nothing changes unseen.
inline constexpr std::string_view kNoChangeDialog =
    "Not changed: the launcher's confirmation window could not be shown";

// What the dialog asks: the question, what is lost, and its two buttons.
struct ChangeQuestion {
  std::string title;
  std::string message;
  std::vector<platform::ConfirmDetail> details;
  std::string confirm_label;
  std::string cancel_label;
};

class ChangeConsent {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::checkout::ChangeConsent";

  explicit ChangeConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs = nullptr);
  void set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs);

  // Shows the question and waits: ok on the confirm button; kChangeDeclined
  // on the other, on closing it, and when the signed-in user changes before
  // or while it is shown; kNoChangeDialog when it cannot be shown.
  rt::Task<Status> confirm(ChangeQuestion question);

  // The signed-in user changed: the open dialog closes as a refusal, and
  // questions asked before now are refused.
  void user_changed();

 private:
  platform::OneQuestionAtATime asker_;
};

// The dialogs' own words, in the interface's language ("fr", else "en").
struct ChangeTexts {
  std::string_view cancel_plan_title;    // "Cancel {} at the end of the period?"
  std::string_view cancel_plan_message;  // "{} stays active until {}. Then your plan goes back to {}, ..."
  std::string_view cancel_plan_confirm;  // "Cancel {}"
  std::string_view withdraw_title;       // "Withdraw from {} now?"
  std::string_view withdraw_message;     // "{} ends now and your plan goes back to {} ..."
  std::string_view withdraw_confirm;     // "Withdraw"
  std::string_view keep;                 // "Keep {}"
  std::string_view storage, versions, sharing, until;
  std::string_view unlimited, yes, no, period_end;
  std::string_view membership_cancel_title;    // "Cancel the {} membership?"
  std::string_view membership_cancel_message;  // "{} stays until {}; then its perks end."
  std::string_view membership_switch_title;    // "Leave the {} membership for {}?"
  std::string_view membership_switch_message;  // "{} ends and its perks with it; {} costs nothing."
  std::string_view membership_confirm;         // "Cancel membership"
  std::string_view membership_switch_confirm;  // "Switch to {}"
  std::string_view membership_keep;            // "Keep {}"
};
const ChangeTexts& change_texts(std::string_view language);

// A number of bytes as the plan page words it (decimal units: "100 GB").
std::string storage_text(std::int64_t bytes);

}  // namespace pq::checkout
