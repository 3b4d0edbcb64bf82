/*
 * Turns payloads into dialog text and keeps the state that decides whether a purchase may be paid.
 * A purchase moves through `opening`, `opened`, `preparing` and `prepared`; each payload then
 * passes `admit`, `confirm` and `signed_one`, and `may_pay` is asked before the payment and `paid`
 * told after it. The purchase and the preparation counter are shared under `mu_`, while the
 * dialogs are left to `asker_`. A ticket links a signature to its preparation, so a late one
 * cannot count for a newer preparation.
 */
#include "account_keys/signing_consent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <variant>

#include "account_crypto/payload_view.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_keys {

namespace {

using platform::ConfirmAnswer;

// Returns the constant's exact text, since the page tells a cancel from a failure by it.
Status declined() { return make_err(std::string(kDeclinedByUser)); }

std::optional<std::vector<std::uint8_t>> payload_bytes(std::string_view hex) {
  auto bytes = ownership_log::decode_payload_hex(hex);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

// An acquisition as the dialog shows it: what is signed, then the amount and
// the item on lines of their own, the item by the backend's name for it
// (shown as text, nothing disguised) or else by its id.
SigningDescription describe_acquisition(const ownership_log::OwnershipPayload& payload,
                                        const ownership_log::AcquireBody& body, const std::string* name,
                                        std::string language) {
  namespace ac = account_crypto;
  // Chosen before `language` is moved into the result below; the texts are static, so the
  // reference outlives that move.
  const SigningTexts& texts = signing_texts(language);
  SigningDescription out;
  out.language = std::move(language);
  // Only kind 2 reads as a DLC; every other value is worded as a game.
  out.message = std::string(body.asset_kind == 2 ? texts.acquire_dlc : texts.acquire_game);
  out.details.push_back({std::string(texts.amount),
                         ac::major_units(body.amount, body.currency) + " " + ac::displayable_text(body.currency)});
  if (name)
    out.details.push_back({std::string(texts.item), ac::displayable_text(*name)});
  else
    out.details.push_back({std::string(texts.asset), payload.asset_id});
  return out;
}

}  // namespace

// Returns a reference to one of two static tables, so callers may keep it across a suspension. The
// initialisers are positional and must follow the member order of SigningTexts. The templates are
// formatted through `fmt::runtime`, which gives up the compile-time check: a translation with more
// placeholders than arguments throws when the dialog is built.
const SigningTexts& signing_texts(std::string_view language) {
  static constexpr SigningTexts kEnglish{"Confirm signature",
                                         "Sign",
                                         "Cancel",
                                         "Acquire a game license",
                                         "Acquire a DLC license",
                                         "List for resale (indicative {}\u2013{} {})",
                                         "Amount",
                                         "Item",
                                         "Asset",
                                         "Add an account key ({})",
                                         "via signup",
                                         "via otp",
                                         "via {}"};
  static constexpr SigningTexts kFrench{"Confirmer la signature",
                                        "Signer",
                                        "Annuler",
                                        "Acquérir une licence de jeu",
                                        "Acquérir une licence de DLC",
                                        "Mettre en vente (prix indicatif {}\u2013{} {})",
                                        "Montant",
                                        "Article",
                                        "Élément",
                                        "Ajouter une clé de compte ({})",
                                        "à l’inscription",
                                        "par code reçu par e-mail",
                                        "via {}"};
  // An exact comparison: "fr" gives French, while "FR" or "fr-FR" gives English.
  return language == "fr" ? kFrench : kEnglish;
}

// An account key's addition as the dialog shows it, in the interface's language.
SigningDescription describe_key_add(const ownership_log::KeyAddBody& body, std::string language) {
  const SigningTexts& texts = signing_texts(language);
  const std::string shown = account_crypto::displayable_text(body.added_via);
  // The two known ways are matched on the raw text; any other goes through `displayable_text`
  // before it reaches the dialog. With a way that displays as "import", the inner format gives
  // "via import" and the outer one "Add an account key (via import)".
  const std::string via = body.added_via == "signup" ? std::string(texts.via_signup)
                          : body.added_via == "otp"  ? std::string(texts.via_otp)
                                                     : fmt::format(fmt::runtime(texts.via_other), shown);
  return SigningDescription{fmt::format(fmt::runtime(texts.add_key), via), {}, std::move(language)};
}

SigningDescription describe_resale(const ownership_log::ResaleOrderBody& body, const std::string* name,
                                   std::string language) {
  namespace ac = account_crypto;
  const SigningTexts& texts = signing_texts(language);
  SigningDescription out;
  out.language = std::move(language);
  // The arguments follow the three placeholders: lowest price, highest price, currency.
  out.message = fmt::format(fmt::runtime(texts.list_for_resale), ac::major_units(body.indicative_min, body.currency),
                            ac::major_units(body.indicative_max, body.currency), ac::displayable_text(body.currency));
  // Without a name there is no item line at all; unlike an acquisition, nothing falls back to an
  // id.
  if (name) out.details.push_back({std::string(texts.item), ac::displayable_text(*name)});
  return out;
}

SigningConsent::SigningConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs) : asker_(std::move(dialogs)) {}

void SigningConsent::set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs) {
  asker_.set_dialogs(std::move(dialogs));
}

rt::Task<Status> SigningConsent::confirm(std::string description, std::string language) {
  // Not a coroutine itself: it wraps the text in a description without detail lines and hands back
  // the other overload's task.
  return confirm(SigningDescription{std::move(description), {}, std::move(language)});
}

// Takes the description by value so that it lives in the coroutine's frame while the dialog is
// open.
rt::Task<Status> SigningConsent::confirm(SigningDescription description) {
  const SigningTexts& texts = signing_texts(description.language);
  platform::ConfirmRequest request{std::string(texts.title),       std::move(description.message),
                                   std::move(description.details), std::string(texts.sign),
                                   std::string(texts.cancel),      "main"};
  // Both a cancel and a failure to show the dialog refuse the signing, but with different texts,
  // so the page does not take a missing dialog for the user's choice.
  switch (co_await asker_.ask(std::move(request))) {
    case ConfirmAnswer::Confirmed:
      co_return Status{};
    case ConfirmAnswer::Cancelled:
      co_return declined();
    case ConfirmAnswer::Failed:
      break;
  }
  co_return make_err(std::string("Signing error: No confirmation dialog can be shown"));
}

void SigningConsent::user_changed() {
  {
    // The block releases `mu_` before `asker_` is called, so anything that call sets off can take
    // this non-recursive mutex again.
    std::lock_guard lock(mu_);
    open_.reset();
  }
  asker_.user_changed();
}

void SigningConsent::opening() {
  std::lock_guard lock(mu_);
  // Cleared before the answer is known: if the opening fails, no purchase is open and `may_pay`
  // answers kNotOpen.
  open_.reset();
}

void SigningConsent::opened(OpenedPurchase purchase) {
  std::lock_guard lock(mu_);
  // Replaces the whole state, so neither a preparation nor a payment flag carries over, even for
  // the same transaction.
  open_ = Open{std::move(purchase), std::nullopt, false, false};
}

void SigningConsent::preparing() {
  std::lock_guard lock(mu_);
  if (open_) open_->preparation.reset();
}

void SigningConsent::prepared(const PreparedPurchase& purchase) {
  // Built and decoded before the lock is taken, so `mu_` is held only for the comparison and the
  // move.
  Preparation kept;
  kept.items = purchase.items;
  for (const auto& hex : purchase.payload_hex) {
    // A payload that does not decode cannot be signed: its purchase is
    // never paid.
    kept.payloads.push_back(payload_bytes(hex).value_or(std::vector<std::uint8_t>{}));
  }
  // Runs parallel to `payloads`, also for an undecodable one, which is kept as an empty entry.
  // `admit` never matches an empty payload, so that flag stays false and holds the payment back.
  kept.signed_.assign(kept.payloads.size(), false);
  // Empty ids and names are skipped so that the dialog falls back to the asset id; for a repeated
  // id the last name wins.
  for (const auto& [id, name] : purchase.names)
    if (!id.empty() && !name.empty()) kept.names[id] = name;
  std::lock_guard lock(mu_);
  // A preparation of another transaction than the open one prepares
  // nothing that can be paid (the page then gives the purchase up).
  if (!open_ || open_->purchase.transaction != purchase.transaction) {
    if (open_) open_->preparation.reset();
    return;
  }
  // Counted up before use, so the first preparation is number 1 and a default ticket's 0 matches
  // none. The counter is never reset, not even when the user changes.
  kept.number = ++preparations_;
  open_->preparation = std::move(kept);
}

Result<SigningConsent::Admitted> SigningConsent::admit(const std::vector<std::uint8_t>& payload, std::string display,
                                                       std::string language) const {
  // A payload that does not parse is not refused for that: it is shown by `display`. `acquire`
  // points into `parsed`, which has to stay alive as long as it is used.
  auto parsed = ownership_log::parse_ownership_payload(payload);
  const ownership_log::AcquireBody* acquire =
      parsed.ok() ? std::get_if<ownership_log::AcquireBody>(&parsed.value().body) : nullptr;
  std::lock_guard lock(mu_);
  // The open purchase's latest preparation, when it holds these very bytes
  // (the first of them not signed yet when it holds them twice).
  const Preparation* found = nullptr;
  std::size_t index = 0;
  if (open_ && open_->preparation && !payload.empty()) {
    const Preparation& p = *open_->preparation;
    // Starts with the first match and moves on only from a signed copy to an unsigned one. With
    // payloads A, B, A and only the first A signed, the match goes from index 0 to 2. When both
    // copies are signed it stays at 0, and the payload can be signed again.
    for (std::size_t i = 0; i < p.payloads.size(); ++i)
      if (p.payloads[i] == payload && (!found || (p.signed_[index] && !p.signed_[i]))) {
        found = &p;
        index = i;
      }
  }
  if (!found) {
    if (acquire) return make_err(std::string(kNotPrepared));
    // A resale order reads as list_game shows it, in the interface's language.
    const auto* resale = parsed.ok() ? std::get_if<ownership_log::ResaleOrderBody>(&parsed.value().body) : nullptr;
    if (resale) return Admitted{describe_resale(*resale, nullptr, std::move(language)), std::nullopt};
    const auto* key_add = parsed.ok() ? std::get_if<ownership_log::KeyAddBody>(&parsed.value().body) : nullptr;
    if (key_add) return Admitted{describe_key_add(*key_add, std::move(language)), std::nullopt};
    return Admitted{SigningDescription{std::move(display), {}, std::move(language)}, std::nullopt};
  }
  // Copies `language` because the acquisition branch below still needs it. The ticket holds a
  // number and an index and no pointer, since `found` is valid only under the lock.
  Admitted out{SigningDescription{std::move(display), {}, language}, Ticket{found->number, index}};
  if (acquire) {
    const auto name = found->names.find(parsed.value().asset_id);
    out.description = describe_acquisition(parsed.value(), *acquire,
                                           name == found->names.end() ? nullptr : &name->second, std::move(language));
  }
  return out;
}

void SigningConsent::signed_one(const Ticket& ticket) {
  std::lock_guard lock(mu_);
  if (!open_ || !open_->preparation) return;
  Preparation& p = *open_->preparation;
  // The number rejects a ticket from an earlier preparation, whose index could otherwise mark a
  // different payload.
  if (p.number == ticket.preparation && ticket.index < p.signed_.size()) p.signed_[ticket.index] = true;
}

namespace {

bool same_currency(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast matters because `tolower` is undefined for negative `char` values. Letter case is
  // ignored, so "eur" equals "EUR".
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string money(std::int64_t amount, std::string_view currency) {
  namespace ac = account_crypto;
  std::string code;
  for (char c : currency) code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // `major_units` is given an unsigned amount, so the sign is taken off here and put back in front
  // of the text.
  const std::string units = ac::major_units(static_cast<std::uint64_t>(amount < 0 ? -amount : amount), currency);
  return (amount < 0 ? "-" : "") + units + " " + ac::displayable_text(code);
}

}  // namespace

// Checks run from cheap state to parsed amounts, and the first failure decides the text the user
// sees. Nothing is changed here; the caller reports a payment that went through with `paid`.
Status SigningConsent::may_pay(std::string_view transaction, Paying way) const {
  std::lock_guard lock(mu_);
  if (!open_ || open_->purchase.transaction != transaction) return make_err(std::string(kNotOpen));
  const Open& open = *open_;
  const OpenedPurchase& bought = open.purchase;
  // `paid` stops every way of paying, while a confirmed card stops a second confirmation but still
  // lets the completion through.
  if (open.paid || (way == Paying::CardConfirmation && open.card_confirmed)) return make_err(std::string(kPaidAlready));
  // With a gross of 1500, a wallet part of 500 and a card part of 1000 pass; a card part of 900 is
  // refused.
  if (bought.gross < 0 || bought.wallet < 0 || bought.card < 0 || bought.wallet + bought.card != bought.gross)
    return make_err(std::string(kSplitDiffers));
  if (!open.preparation) return make_err(std::string(kNotSigned));
  const Preparation& p = *open.preparation;
  // Sorted copies compare the items regardless of order but count repeats: a, b equals b, a, while
  // a, a, b does not equal a, b.
  std::vector<std::string> asked = p.items, opened_with = bought.items;
  std::sort(asked.begin(), asked.end());
  std::sort(opened_with.begin(), opened_with.end());
  if (asked != opened_with) return make_err(std::string(kNotCovered));
  // Needed as well as the loop below, which finds nothing unsigned in an empty list.
  if (p.payloads.empty() && bought.gross != 0) return make_err(std::string(kNotSigned));
  for (bool done : p.signed_)
    if (!done) return make_err(std::string(kNotSigned));
  // What the signed acquisitions add up to, in the purchase's currency; one
  // in another currency matches no total.
  std::int64_t signed_total = 0;
  bool foreign = false;
  for (const auto& bytes : p.payloads) {
    auto parsed = ownership_log::parse_ownership_payload(bytes);
    if (!parsed.ok()) continue;
    const auto* acquire = std::get_if<ownership_log::AcquireBody>(&parsed.value().body);
    if (!acquire) continue;
    // The bound keeps the cast to a signed value exact. An amount above it counts as foreign and
    // is left out of the sum, so the payment is refused even if the rest adds up.
    if (!same_currency(acquire->currency, bought.currency) || acquire->amount > (std::uint64_t(1) << 52))
      foreign = true;
    else
      signed_total += static_cast<std::int64_t>(acquire->amount);
  }
  const bool at_total = signed_total == bought.gross;
  // With a list amount of 2000, a discount of 500 and a gross of 1500, signatures over 2000 are
  // accepted. Without a positive discount only the gross itself will do.
  const bool at_list = bought.list && bought.discount && *bought.discount > 0 && signed_total == *bought.list &&
                       *bought.list - *bought.discount == bought.gross;
  if (foreign || !(at_total || at_list))
    return make_err(fmt::format(fmt::runtime(kAmountsDiffer), money(signed_total, bought.currency),
                                money(bought.gross, bought.currency)));
  return {};
}

void SigningConsent::paid(std::string_view transaction, Paying way) {
  std::lock_guard lock(mu_);
  // A report for a purchase that has since been replaced or forgotten changes nothing, so it
  // cannot mark the newer one as paid.
  if (!open_ || open_->purchase.transaction != transaction) return;
  if (way == Paying::CardConfirmation)
    open_->card_confirmed = true;
  else
    open_->paid = true;
}

}  // namespace pq::account_keys
