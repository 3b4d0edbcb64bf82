#pragma once
// The user's say before anything is signed with an account key. A page
// script may ask for any payload to be signed; the payload is decoded here,
// its description shown in a native dialog over the main window, and only
// "Sign" lets the signing go on. One dialog at a time; a dialog still open
// when the signed-in user changes closes as a cancel.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/confirm_dialog.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace pq::account_keys {

// The refusal the page takes as a cancel, not as a failure.
inline constexpr std::string_view kDeclinedByUser = "Signing error: Declined by the user";

class SigningConsent {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::SigningConsent";

  // Without dialogs every request is refused: nothing is signed unseen.
  explicit SigningConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs = nullptr);

  void set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs);

  // Shows `description` with "Sign" and "Cancel" and waits for the user.
  // Ok on "Sign"; kDeclinedByUser on "Cancel", on closing the dialog and
  // when the signed-in user changes before or while it is shown.
  rt::Task<Status> confirm(std::string description);

  // The signed-in user changed: the open dialog closes as a cancel, the
  // names below are forgotten, and requests made before now are refused.
  void user_changed();

  // The names of the items a prepared purchase acquires, as the backend's
  // answer gave them beside the payloads to sign (id, then name).
  void name_assets(const std::vector<std::pair<std::string, std::string>>& names);

  // `description` of a payload about `asset_id`: its closing ". Asset <id>"
  // becomes ": <name>" when the item's name is known, so the dialog names
  // what is bought rather than showing its id.
  std::string named(std::string description, std::string_view asset_id) const;

  // How many requests wait for their turn behind the dialog shown now.
  std::size_t waiting() { return one_at_a_time_.waiting(); }

 private:
  std::shared_ptr<platform::ConfirmDialogs> dialogs() const;

  mutable std::mutex mu_;
  std::shared_ptr<platform::ConfirmDialogs> dialogs_;
  std::map<std::string, std::string, std::less<>> names_;
  std::atomic<std::uint64_t> generation_{0};
  rt::AsyncMutex one_at_a_time_;
};

}  // namespace pq::account_keys
