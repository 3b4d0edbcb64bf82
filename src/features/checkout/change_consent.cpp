/*
 * Puts a question about a paid change to the user and turns the dialog's answer into a Status, and
 * supplies the wording and storage figures for such questions. confirm hands the request to the
 * shared asker_, which set_dialogs and user_changed also act on, and waits for its answer. Only a
 * confirmed answer gives an ok status; a refusal and a dialog that failed give different error
 * texts. The texts are templates whose {} places are left for the caller to fill.
 */
#include "checkout/change_consent.hpp"

#include <fmt/format.h>

#include <utility>

#include "runtime/runtime.hpp"

namespace pq::checkout {

namespace {

using platform::ConfirmAnswer;

Status declined() { return make_err(std::string(kChangeDeclined)); }

}  // namespace

ChangeConsent::ChangeConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs) : asker_(std::move(dialogs)) {}

void ChangeConsent::set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs) {
  asker_.set_dialogs(std::move(dialogs));
}

rt::Task<Status> ChangeConsent::confirm(ChangeQuestion question) {
  // The question is taken by value and its parts are moved into the request, so it is spent after
  // this line. "main" is the label of the window the dialog belongs to.
  platform::ConfirmRequest request{std::move(question.title),        std::move(question.message),
                                   std::move(question.details),      std::move(question.confirm_label),
                                   std::move(question.cancel_label), "main"};
  switch (co_await asker_.ask(std::move(request))) {
    case ConfirmAnswer::Confirmed:
      co_return Status{};
    case ConfirmAnswer::Cancelled:
      co_return declined();
    // Leaves the switch for the error below, so any answer that is not handled above also ends as
    // a refusal.
    case ConfirmAnswer::Failed:
      break;
  }
  co_return make_err(std::string(kNoChangeDialog));
}

void ChangeConsent::user_changed() { asker_.user_changed(); }

// The returned reference stays valid for the whole run, as both tables are static. Their entries
// are matched to ChangeTexts by position: a field added or moved there needs the same change in
// both languages, and each template needs its {} places in the same number and meaning.
const ChangeTexts& change_texts(std::string_view language) {
  static constexpr ChangeTexts kEnglish{
      "Cancel {} at the end of the period?",
      "{} stays active until {}. Then your plan goes back to {}, and what it does not keep is lost: older versions "
      "beyond its limits and the storage above its quota.",
      "Cancel {}",
      "Withdraw from {} now?",
      "{} ends now and your plan goes back to {}; what it does not keep is lost: older versions beyond its limits "
      "and the storage above its quota. What is refunded is the store's to say.",
      "Withdraw",
      "Keep {}",
      "Storage",
      "Versions per game",
      "Save sharing",
      "Active until",
      "Unlimited",
      "Yes",
      "No",
      "the end of the paid period",
      "Cancel the {} membership?",
      "{} stays until {}; then its perks end.",
      "Leave the {} membership for {}?",
      "{} ends now and its perks with it; {} costs nothing.",
      "Cancel membership",
      "Switch to {}",
      "Keep {}"};
  static constexpr ChangeTexts kFrench{
      "Résilier {} à la fin de la période ?",
      "{} reste actif jusqu'au {}. Ensuite votre offre revient à {}, et ce qu'elle ne garde pas est perdu : les "
      "anciennes versions au-delà de ses limites et le stockage au-delà de son quota.",
      "Résilier {}",
      "Se rétracter de {} maintenant ?",
      "{} prend fin maintenant et votre offre revient à {} ; ce qu'elle ne garde pas est perdu : les anciennes "
      "versions au-delà de ses limites et le stockage au-delà de son quota. Le remboursement est fixé par la boutique.",
      "Se rétracter",
      "Garder {}",
      "Stockage",
      "Versions par jeu",
      "Partage de sauvegardes",
      "Actif jusqu'au",
      "Illimité",
      "Oui",
      "Non",
      "la fin de la période payée",
      "Résilier l'abonnement {} ?",
      "{} reste actif jusqu'au {} ; ensuite ses avantages prennent fin.",
      "Quitter l'abonnement {} pour {} ?",
      "{} prend fin maintenant avec ses avantages ; {} est gratuit.",
      "Résilier l'abonnement",
      "Passer à {}",
      "Garder {}"};
  // The match is exact, so "fr-FR" or "FR" gets English.
  return language == "fr" ? kFrench : kEnglish;
}

std::string storage_text(std::int64_t bytes) {
  constexpr double kGb = 1e9;
  constexpr double kTb = 1e12;
  const double b = static_cast<double>(bytes);
  if (b >= kTb) return fmt::format("{:g} TB", b / kTb);
  if (b >= kGb) return fmt::format("{:g} GB", b / kGb);
  return fmt::format("{:g} MB", b / 1e6);
}

}  // namespace pq::checkout
