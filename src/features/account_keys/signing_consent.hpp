#pragma once
// The user's say before anything is signed with an account key, and before a
// purchase is paid. A page script may ask for any payload to be signed; the
// payload is decoded here, its description shown in a native dialog over the
// main window, and only "Sign" lets the signing go on. One dialog at a time;
// a dialog still open when the signed-in user changes closes as a cancel.
//
// A purchase's payloads are the backend's: each preparation of a purchase
// (prepare_assets, prepare_edition_checkout) hands them here, an acquisition
// that is not one of them is refused before any dialog, and the purchase is
// paid only once every payload of its latest preparation was signed through
// the dialog in this run (`may_pay`).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ownership_log/payload.hpp"
#include "platform/confirm_dialog.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace pq::account_keys {

// The refusal the page takes as a cancel, not as a failure.
inline constexpr std::string_view kDeclinedByUser = "Signing error: Declined by the user";
// An acquisition the open purchases did not prepare: refused with no dialog.
inline constexpr std::string_view kNotPrepared =
    "Signing error: This purchase was not prepared by the store, so it cannot be signed";
// A payment whose purchase was not signed in this run's dialog.
inline constexpr std::string_view kNotSigned =
    "Payment refused: the purchase was not signed in the launcher's confirmation window";

// What the dialog shows: the sentence saying what is signed, and the lines
// set apart from it (the amount, the item's name as the backend gave it).
struct SigningDescription {
  std::string message;
  std::vector<platform::ConfirmDetail> details;
  // The interface's language ("en" or "fr"), which words the dialog's own
  // texts (its title, buttons and labels); any other reads as "en".
  std::string language = "en";
};

// The dialog's own texts in `language`, which chooses "fr" or else "en".
struct SigningTexts {
  std::string_view title, sign, cancel;
  std::string_view acquire_game, acquire_dlc, list_for_resale;
  std::string_view amount, item, asset;
};
const SigningTexts& signing_texts(std::string_view language);

// A resale order as the dialog shows it: what is signed with its indicative
// price range, then the item by the backend's name for it (when known) on a
// line of its own, shown as text (nothing disguised).
SigningDescription describe_resale(const ownership_log::ResaleOrderBody& body, const std::string* name,
                                   std::string language);

// A purchase's preparation, as the backend answered it.
struct PreparedPurchase {
  std::string transaction;
  std::vector<std::string> payload_hex;
  // The items' names by their asset id.
  std::vector<std::pair<std::string, std::string>> names;
};

class SigningConsent {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::SigningConsent";

  // Without dialogs every request is refused: nothing is signed unseen.
  explicit SigningConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs = nullptr);

  void set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs);

  // Shows `description` with "Sign" and "Cancel" and waits for the user.
  // Ok on "Sign"; kDeclinedByUser on "Cancel", on closing the dialog and
  // when the signed-in user changes before or while it is shown.
  rt::Task<Status> confirm(SigningDescription description);
  rt::Task<Status> confirm(std::string description, std::string language = "en");

  // The signed-in user changed: the open dialog closes as a cancel, the
  // prepared purchases are forgotten, and requests made before now are
  // refused.
  void user_changed();

  // A purchase was prepared: its payloads replace those of an earlier
  // preparation of the same transaction, none of them signed yet.
  void prepared(const PreparedPurchase& purchase);

  // A prepared payload admitted for signing: its preparation and place.
  struct Ticket {
    std::uint64_t preparation = 0;
    std::size_t index = 0;
  };
  // The payload to be signed, which the dialog describes and `signed_one`
  // marks once its signature is made.
  struct Admitted {
    SigningDescription description;
    std::optional<Ticket> ticket;  // a prepared payload's; none for any other
  };
  // A payload to sign (its bytes as decoded from the page's hex): one of a
  // prepared purchase's, described with its amount and its item's name; an
  // acquisition that is not one of them kNotPrepared; any other payload
  // described by `display`, its own description. The dialog's texts are
  // worded in `language`.
  Result<Admitted> admit(const std::vector<std::uint8_t>& payload, std::string display,
                         std::string language = "en") const;

  // The payload `ticket` admitted was signed after the user said "Sign".
  // Nothing is marked when its purchase was prepared again, or the user
  // changed, since it was admitted.
  void signed_one(const Ticket& ticket);

  // Ok when every payload of `transaction`'s latest preparation was signed
  // in this run (a preparation without payloads needs none); else kNotSigned.
  Status may_pay(std::string_view transaction) const;

  // How many requests wait for their turn behind the dialog shown now.
  std::size_t waiting() { return one_at_a_time_.waiting(); }

 private:
  std::shared_ptr<platform::ConfirmDialogs> dialogs() const;

  struct Purchase {
    std::uint64_t preparation = 0;  // which preparation this is, counted across purchases
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<bool> signed_;
    std::map<std::string, std::string, std::less<>> names;
  };

  mutable std::mutex mu_;
  std::shared_ptr<platform::ConfirmDialogs> dialogs_;
  std::map<std::string, Purchase, std::less<>> purchases_;
  std::uint64_t preparations_ = 0;
  std::atomic<std::uint64_t> generation_{0};
  rt::AsyncMutex one_at_a_time_;
};

}  // namespace pq::account_keys
