#pragma once
// The user's say before anything is signed with an account key, and before a
// purchase is paid. A page script may ask for any payload to be signed; the
// payload is decoded here, its description shown in a native dialog over the
// main window, and only "Sign" lets the signing go on. One dialog at a time;
// a dialog still open when the signed-in user changes closes as a cancel.
//
// What a purchase charges is kept here, not taken from the page: its opening
// (buy_self, checkout_edition) hands in the transaction, the items asked for
// and the amounts the backend answered; its preparation (prepare_assets,
// prepare_edition_checkout) hands in the payloads to sign. An acquisition that
// is not one of the open purchase's payloads is refused before any dialog,
// and a payment goes out (`may_pay`) only for the purchase open now, once its
// latest preparation covers every item it opened with, every payload of it
// was signed through the dialog in this run, and the signed amounts add up to
// what it charges. A later opening ends the earlier purchase.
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
#include "runtime/task.hpp"

namespace pq::account_keys {

// The refusal the page takes as a cancel, not as a failure.
inline constexpr std::string_view kDeclinedByUser = "Signing error: Declined by the user";
// An acquisition the open purchases did not prepare: refused with no dialog.
inline constexpr std::string_view kNotPrepared =
    "Signing error: This purchase was not prepared by the store, so it cannot be signed";
// A payment whose purchase was not signed in this run's dialog (nothing
// prepared, nothing to sign for a price, a payload left unsigned).
inline constexpr std::string_view kNotSigned =
    "Payment refused: the purchase was not signed in the launcher's confirmation window";
// A payment of a transaction that is not the purchase open now (never opened
// in this run, or ended by a later opening).
inline constexpr std::string_view kNotOpen =
    "Payment refused: this is not the purchase open now. Start the purchase again.";
// A preparation asked for other items than the purchase was opened with.
inline constexpr std::string_view kNotCovered =
    "Payment refused: what was signed does not cover every item of the purchase. Start the purchase again.";
// The signed amounts against the purchase's total: "{signed}", "{total}".
inline constexpr std::string_view kAmountsDiffer =
    "Payment refused: the signed amounts ({}) do not add up to the purchase's total ({}). Start the purchase again.";
// The backend's split of the total between the wallet and the card does not add up.
inline constexpr std::string_view kSplitDiffers =
    "Payment refused: the store's split between balance and card does not add up to the purchase's total.";
// A second payment of a purchase that was paid (or whose card was confirmed).
inline constexpr std::string_view kPaidAlready = "Payment refused: this purchase has been paid already.";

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
  // An account key added, "{}" the way it was added: "via signup" or "via
  // otp" in English, each way in its own words in French.
  std::string_view add_key, via_signup, via_otp, via_other;
};
const SigningTexts& signing_texts(std::string_view language);

// A resale order as the dialog shows it: what is signed with its indicative
// price range, then the item by the backend's name for it (when known) on a
// line of its own, shown as text (nothing disguised).
SigningDescription describe_resale(const ownership_log::ResaleOrderBody& body, const std::string* name,
                                   std::string language);

// An account key's addition as the dialog shows it: how it was added, in the
// interface's language.
SigningDescription describe_key_add(const ownership_log::KeyAddBody& body, std::string language);

// A purchase as its opening answered it: the transaction, the items asked
// for (the cart's asset ids, or the edition), and the amounts in minor units
// of `currency` as the backend states them.
struct OpenedPurchase {
  std::string transaction;
  std::vector<std::string> items;
  std::int64_t gross = 0;
  std::int64_t wallet = 0;
  std::int64_t card = 0;
  std::optional<std::int64_t> list;
  std::optional<std::int64_t> discount;
  std::string currency;
};

// A purchase's preparation: the items it was asked for and the backend's answer.
struct PreparedPurchase {
  std::string transaction;
  std::vector<std::string> payload_hex;
  // The items' names by their asset id.
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<std::string> items;
};

// How a payment pays: from the wallet, by confirming the card, or by
// completing a card payment that went through.
enum class Paying { Wallet, CardConfirmation, CardCompletion };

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
  // open purchase is forgotten, and requests made before now are refused.
  void user_changed();

  // An opening is sent: whatever purchase was open ends (the backend keeps
  // one open transaction a user, and its answer may yet be lost).
  void opening();
  // The opening's answer: this purchase is the one open now.
  void opened(OpenedPurchase purchase);
  // A preparation is sent: the open purchase's earlier preparation ends.
  void preparing();
  // A preparation's answer: when it names the purchase open now, its
  // payloads, none of them signed yet, are the ones its payment waits for.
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

  // Ok when `transaction` is the purchase open now, not paid yet that way,
  // the backend's split adds up to its total, its latest preparation asked
  // for every item it opened with, that preparation is not empty (unless the
  // total is 0: nothing is charged, and a free purchase whose preparation
  // gives nothing to sign needs no signature), every payload of it was
  // signed in this run, and the signed acquisitions add up to the total (or,
  // with a promotion code, to the list amount that the discount brings down
  // to the total). Otherwise the refusal's text (kNotOpen, kPaidAlready,
  // kSplitDiffers, kNotCovered, kNotSigned, kAmountsDiffer).
  Status may_pay(std::string_view transaction, Paying way) const;

  // The payment of `transaction` went through that way: a wallet payment or
  // a completion ends the purchase (nothing more is paid for it), a card
  // confirmation leaves only its completion.
  void paid(std::string_view transaction, Paying way);

  // How many requests wait for their turn behind the dialog shown now.
  std::size_t waiting() { return asker_.waiting(); }

 private:
  struct Preparation {
    std::uint64_t number = 0;  // which preparation this is, counted in this run
    std::vector<std::string> items;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<bool> signed_;
    std::map<std::string, std::string, std::less<>> names;
  };
  struct Open {
    OpenedPurchase purchase;
    std::optional<Preparation> preparation;
    bool card_confirmed = false;
    bool paid = false;
  };

  platform::OneQuestionAtATime asker_;
  mutable std::mutex mu_;
  std::optional<Open> open_;
  std::uint64_t preparations_ = 0;
};

}  // namespace pq::account_keys
