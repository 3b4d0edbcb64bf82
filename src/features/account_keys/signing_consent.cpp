#include "account_keys/signing_consent.hpp"

#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <variant>

#include "account_crypto/payload_view.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_keys {

namespace {

using platform::ConfirmAnswer;

// Shows the dialog and resumes the awaiting task on its own executor.
rt::Task<ConfirmAnswer> ask(platform::ConfirmDialogs& dialogs, platform::ConfirmRequest request) {
  return rt::asio::async_initiate<decltype(rt::asio::use_awaitable), void(ConfirmAnswer)>(
      [&dialogs, request = std::move(request)](auto handler) mutable {
        auto home = rt::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        dialogs.show(std::move(request), [shared, home](ConfirmAnswer answer) {
          rt::asio::post(home, [shared, answer]() mutable { std::move (*shared)(answer); });
        });
      },
      rt::asio::use_awaitable);
}

Status declined() { return make_err(std::string(kDeclinedByUser)); }

// The purchases a long session keeps prepared, the latest first.
constexpr std::size_t kKeptPurchases = 64;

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
  const SigningTexts& texts = signing_texts(language);
  SigningDescription out;
  out.language = std::move(language);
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

const SigningTexts& signing_texts(std::string_view language) {
  static constexpr SigningTexts kEnglish{"Confirm signature",
                                         "Sign",
                                         "Cancel",
                                         "Acquire a game license",
                                         "Acquire a DLC license",
                                         "List for resale (indicative {}\u2013{} {})",
                                         "Amount",
                                         "Item",
                                         "Asset"};
  static constexpr SigningTexts kFrench{"Confirmer la signature",
                                        "Signer",
                                        "Annuler",
                                        "Acquérir une licence de jeu",
                                        "Acquérir une licence de DLC",
                                        "Mettre en vente (prix indicatif {}\u2013{} {})",
                                        "Montant",
                                        "Article",
                                        "Élément"};
  return language == "fr" ? kFrench : kEnglish;
}

SigningDescription describe_resale(const ownership_log::ResaleOrderBody& body, const std::string* name,
                                   std::string language) {
  namespace ac = account_crypto;
  const SigningTexts& texts = signing_texts(language);
  SigningDescription out;
  out.language = std::move(language);
  out.message = fmt::format(fmt::runtime(texts.list_for_resale), ac::major_units(body.indicative_min, body.currency),
                            ac::major_units(body.indicative_max, body.currency), ac::displayable_text(body.currency));
  if (name) out.details.push_back({std::string(texts.item), ac::displayable_text(*name)});
  return out;
}

SigningConsent::SigningConsent(std::shared_ptr<platform::ConfirmDialogs> dialogs) : dialogs_(std::move(dialogs)) {}

void SigningConsent::set_dialogs(std::shared_ptr<platform::ConfirmDialogs> dialogs) {
  std::lock_guard lock(mu_);
  dialogs_ = std::move(dialogs);
}

std::shared_ptr<platform::ConfirmDialogs> SigningConsent::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

rt::Task<Status> SigningConsent::confirm(std::string description, std::string language) {
  return confirm(SigningDescription{std::move(description), {}, std::move(language)});
}

rt::Task<Status> SigningConsent::confirm(SigningDescription description) {
  const std::uint64_t generation = generation_.load();
  auto turn = co_await one_at_a_time_.lock();
  if (generation_.load() != generation) co_return declined();
  const std::shared_ptr<platform::ConfirmDialogs> shown_by = dialogs();
  if (!shown_by) co_return make_err(std::string("Signing error: No confirmation dialog can be shown"));
  const SigningTexts& texts = signing_texts(description.language);
  platform::ConfirmRequest request{std::string(texts.title),       std::move(description.message),
                                   std::move(description.details), std::string(texts.sign),
                                   std::string(texts.cancel),      "main"};
  const ConfirmAnswer answer = co_await ask(*shown_by, std::move(request));
  if (generation_.load() != generation) co_return declined();
  switch (answer) {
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
  ++generation_;
  {
    std::lock_guard lock(mu_);
    purchases_.clear();
  }
  if (auto shown_by = dialogs()) shown_by->dismiss_all();
}

void SigningConsent::prepared(const PreparedPurchase& purchase) {
  Purchase kept;
  for (const auto& hex : purchase.payload_hex) {
    // A payload that does not decode cannot be signed: its purchase is
    // never paid.
    kept.payloads.push_back(payload_bytes(hex).value_or(std::vector<std::uint8_t>{}));
  }
  kept.signed_.assign(kept.payloads.size(), false);
  for (const auto& [id, name] : purchase.names)
    if (!id.empty() && !name.empty()) kept.names[id] = name;
  std::lock_guard lock(mu_);
  kept.preparation = ++preparations_;
  purchases_.insert_or_assign(purchase.transaction, std::move(kept));
  while (purchases_.size() > kKeptPurchases) {
    auto oldest = purchases_.begin();
    for (auto it = purchases_.begin(); it != purchases_.end(); ++it)
      if (it->second.preparation < oldest->second.preparation) oldest = it;
    purchases_.erase(oldest);
  }
}

Result<SigningConsent::Admitted> SigningConsent::admit(const std::vector<std::uint8_t>& payload, std::string display,
                                                       std::string language) const {
  auto parsed = ownership_log::parse_ownership_payload(payload);
  const ownership_log::AcquireBody* acquire =
      parsed.ok() ? std::get_if<ownership_log::AcquireBody>(&parsed.value().body) : nullptr;
  std::lock_guard lock(mu_);
  // The latest preparation that holds these very bytes.
  const Purchase* found = nullptr;
  std::size_t index = 0;
  for (const auto& [transaction, purchase] : purchases_)
    for (std::size_t i = 0; i < purchase.payloads.size(); ++i)
      if (!payload.empty() && purchase.payloads[i] == payload &&
          (!found || purchase.preparation > found->preparation)) {
        found = &purchase;
        index = i;
      }
  if (!found) {
    if (acquire) return make_err(std::string(kNotPrepared));
    // A resale order reads as list_game shows it, in the interface's language.
    const auto* resale = parsed.ok() ? std::get_if<ownership_log::ResaleOrderBody>(&parsed.value().body) : nullptr;
    if (resale) return Admitted{describe_resale(*resale, nullptr, std::move(language)), std::nullopt};
    return Admitted{SigningDescription{std::move(display), {}, std::move(language)}, std::nullopt};
  }
  Admitted out{SigningDescription{std::move(display), {}, language}, Ticket{found->preparation, index}};
  if (acquire) {
    const auto name = found->names.find(parsed.value().asset_id);
    out.description = describe_acquisition(parsed.value(), *acquire,
                                           name == found->names.end() ? nullptr : &name->second, std::move(language));
  }
  return out;
}

void SigningConsent::signed_one(const Ticket& ticket) {
  std::lock_guard lock(mu_);
  for (auto& [transaction, purchase] : purchases_)
    if (purchase.preparation == ticket.preparation && ticket.index < purchase.signed_.size())
      purchase.signed_[ticket.index] = true;
}

Status SigningConsent::may_pay(std::string_view transaction) const {
  std::lock_guard lock(mu_);
  const auto found = purchases_.find(transaction);
  if (found == purchases_.end()) return make_err(std::string(kNotSigned));
  for (bool done : found->second.signed_)
    if (!done) return make_err(std::string(kNotSigned));
  return {};
}

}  // namespace pq::account_keys
