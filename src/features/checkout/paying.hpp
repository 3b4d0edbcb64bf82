#pragma once
// What the paying commands share: one call at a time under the payment
// guard, a payment sent at most once and only with the user's consent in
// this run, what the backend's reads tell of a lost answer, and the opening
// of a purchase one at a time per account.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_keys/signing_consent.hpp"
#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/in_flight.hpp"
#include "api/request.hpp"
#include "checkout/change_consent.hpp"
#include "checkout/held_purchases.hpp"
#include "checkout/records.hpp"
#include "core/try.hpp"
#include "store/records.hpp"

namespace pq::account_crypto {
class AccountKeys;
}  // namespace pq::account_crypto

namespace pq::checkout::detail {

using Features = std::shared_ptr<api::FeatureContext>;
using Guard = std::shared_ptr<api::InFlightGuard>;
using Keys = std::shared_ptr<account_crypto::AccountKeys>;
using account_keys::SigningConsent;
using Consent = std::shared_ptr<SigningConsent>;
using Changes = std::shared_ptr<ChangeConsent>;
using store::StatusResponse;
using OptionalText = std::optional<std::string>;
using OptionalBool = std::optional<bool>;

inline constexpr std::string_view kPaymentBusy = "A payment for this purchase is already being processed.";
inline constexpr std::string_view kPurchaseBusy = "A purchase is already being started.";
inline constexpr std::string_view kOpeningLost =
    "The purchase could not be started: its answer was lost. Nothing was paid; it can be started again.";

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends. Request bodies are named locals, and
// tasks are made before they are awaited (the compiler mishandles closures
// that are temporaries inside a co_await expression).

// ---- one call at a time ----

// Runs `start` under `key`; the call's text is the command and its body, so
// only an equal call joins.
template <class T>
rt::Task<api::ApiResult<T>> guarded(Guard guard, std::string key, std::string call, std::string_view busy,
                                    std::function<rt::Task<api::ApiResult<T>>()> start) {
  auto task = guard->run<T>(std::move(key), std::move(call), std::string(busy), std::move(start));
  co_return co_await std::move(task);
}

// A payment's key: its transaction (or provider payment) id.
std::string payment_key(std::string_view id);

// A purchase's payment goes out only with the user's consent in this run:
// the purchase open now, every item it opened with prepared, every payload
// of that preparation signed through the native dialog, at amounts adding up
// to what it charges. It is asked just before the request is sent, so
// finding out a held payment's outcome still needs none.
using Consented = std::function<Status()>;
using account_keys::Paying;

Consented signed_for(Consent consent, std::string transaction, Paying way);

template <class T, class B>
rt::Task<api::ApiResult<T>> send_payment(Features f, std::string path, B body, api::CallLimits limits,
                                         Consented consented) {
  if (consented) {
    auto given = consented();
    if (!given.ok()) co_return make_err(api::Error::local(std::move(given).error()));
  }
  PQ_CO_TRY(auto encoded, api::local_result(api::serialize_request_body(body)));
  auto exchange = api::authorized_exchange(f->session, "POST", path, std::move(encoded), limits);
  PQ_CO_TRY(auto raw, co_await std::move(exchange));
  co_return api::decode_api_answer<T>("POST", path, std::move(raw), f->session.backend().api_errors());
}

// ---- what the backend's reads tell of a lost answer ----

template <class T>
using Finding = api::InFlightGuard::Finding<T>;
template <class T>
using FindOut = std::function<rt::Task<Finding<T>>()>;
using Before = api::InFlightGuard::Before;
using Note = std::function<std::optional<api::HeldNote>()>;

// What the disk keeps of a held payment of `command`: what its reads compare
// with, and the items the hold blocks beside its key.
Note note_of(std::string command, json::Value params, std::vector<std::string> items = {});

json::Value transaction_params(const std::string& transaction);

// `answer` when the backend's purchase list shows the transaction paid
// (held_purchases.hpp); when it does not, the payment was not carried out,
// unless `open_tells_nothing` (a card payment the backend completes later on
// its own) and the transaction is still listed as open: then still unknown.
// A transaction no longer listed was not paid and cannot be any more.
template <class T>
rt::Task<Finding<T>> paid_as(Features f, std::string transaction, T answer, bool open_tells_nothing) {
  PQ_CO_TRY(Listed listed, co_await listed_state(f, transaction));
  if (listed == Listed::Paid) co_return std::optional<T>(std::move(answer));
  if (listed == Listed::Open && open_tells_nothing)
    co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
  co_return std::optional<T>();
}

template <class T>
FindOut<T> by_transaction(Features f, std::string transaction, T answer, bool open_tells_nothing = false) {
  return
      [f, transaction, answer, open_tells_nothing]() { return paid_as<T>(f, transaction, answer, open_tells_nothing); };
}

// A payment of `path` with `body`, sent at most once under `key`; when its
// answer is lost `find_out` reads whether it was carried out (the guard's
// pay_once).
template <class T, class B>
rt::Task<api::ApiResult<T>> pay(Features f, Guard guard, std::string key, std::string command, std::string path, B body,
                                FindOut<T> find_out, Note note, Before before = {}, api::CallLimits limits = {},
                                Consented consented = {}) {
  std::string call = command + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<T>>()> send = [f, path, body, limits, consented]() {
    return send_payment<T>(f, path, body, limits, consented);
  };
  auto task = guard->pay_once<T>(std::move(key), std::move(call), std::string(kPaymentBusy), std::move(send),
                                 std::move(find_out), std::move(before), std::move(note));
  co_return co_await std::move(task);
}

// Opening a payment: one at a time per account. The guard belongs to the
// signed-in user, so a session that does not name its account yet is still
// guarded (under the empty name); without a session the request road answers
// as always ("User not authenticated").
// Opening a purchase pays nothing, but none opens while a payment of the
// same items has an unknown outcome (other purchases open); a lost answer is
// told as what it is. The opening ends the purchase open before it, and its
// answer is the purchase open now: what it charges, for the items it was
// asked for.
// The items a hold of an opening's payment would block.
std::vector<std::string> held_items_of(const BuyBody& body);
std::vector<std::string> held_items_of(const EditionCheckoutBody& body);

template <class T, class B>
rt::Task<api::ApiResult<T>> open_purchase(Guard guard, Features f, Consent consent, std::vector<std::string> items,
                                          std::string path, B body) {
  auto settled = guard->settle_blocking(held_items_of(body));
  if (!co_await std::move(settled)) co_return make_err(api::Error::local(std::string(api::kHeldElsewhere)));
  consent->opening();
  auto sent = api::authorized_post<T>(f->session, path, body);
  api::ApiResult<T> answer = co_await std::move(sent);
  if (!answer.ok() && answer.error().may_have_taken_effect() && answer.error().kind() != api::ErrorKind::Decode)
    co_return make_err(std::move(answer).error().with_text(std::string(kOpeningLost)));
  if (answer.ok())
    consent->opened({answer->payment_transaction_id, std::move(items), answer->gross_amount, answer->wallet_amount,
                     answer->stripe_amount, answer->list_amount, answer->discount_amount, answer->currency});
  co_return answer;
}

template <class T, class B>
rt::Task<api::ApiResult<T>> post_per_account(Features f, Guard guard, Consent consent, std::vector<std::string> items,
                                             std::string scope, std::string command, std::string path, B body) {
  const std::string account = f->session.account_id().value_or("");
  std::string call = command + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<T>>()> start = [guard, f, consent, items, path, body]() {
    return open_purchase<T>(guard, f, consent, items, path, body);
  };
  auto task = guarded<T>(guard, scope + ":" + account, std::move(call), kPurchaseBusy, std::move(start));
  co_return co_await std::move(task);
}

}  // namespace pq::checkout::detail
