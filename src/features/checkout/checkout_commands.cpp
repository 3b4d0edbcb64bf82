/*
 * Binds the checkout, wallet, code and plan commands to their handlers, and teaches the in-flight
 * guard how to look up the outcome of a held payment from its saved parameters. add_held_revivers
 * registers one maker per kind of held operation; given the parameters, a maker returns a search
 * to run later, or an empty one when they do not suffice. register_checkout_commands fills the
 * command table, naming for each command its handler, the shared state it uses and the arguments
 * it takes. The kinds used for revival are spelled like the commands they belong to.
 */
#include "checkout/checkout_commands.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account_crypto/key_store.hpp"
#include "account_keys/key_command_line.hpp"
#include "checkout/code_commands.hpp"
#include "checkout/held_purchases.hpp"
#include "checkout/paying.hpp"
#include "checkout/plan_commands.hpp"
#include "checkout/purchase_commands.hpp"
#include "checkout/wallet_commands.hpp"

namespace pq::checkout {

using namespace ipc;
using namespace detail;

namespace {

// Wraps a maker so that it runs only while the feature context is alive. The guard keeps just a
// weak reference through this wrapper, so registering a reviver does not keep the context from
// being destroyed; a context already gone gives an empty search. T is written out at each call
// because it cannot be deduced from a lambda passed as a std::function.
template <class T>
void revive(api::InFlightGuard& guard, std::string kind, std::weak_ptr<api::FeatureContext> features,
            std::function<FindOut<T>(Features, const json::Value&)> make) {
  guard.add_reviver<T>(std::move(kind), [features, make](const json::Value& params) -> FindOut<T> {
    auto f = features.lock();
    if (!f) return {};
    // The strong reference from the lock is passed on, so a search that captures it keeps the
    // context alive for as long as the search exists.
    return make(std::move(f), params);
  });
}

// Gives nothing when the member cannot be read as text, which the makers below answer with an
// empty search.
std::optional<std::string> text_param(const json::Value& params, std::string_view name) {
  return json::text_member(&params, name);
}

}  // namespace

void add_held_revivers(api::InFlightGuard& guard, std::weak_ptr<api::FeatureContext> features) {
  // The saved parameters name the payment "transaction", while the command's own argument is
  // "payment_transaction_id". Whatever saves the parameters has to use the short name, or the
  // lookup finds nothing to go on.
  revive<CompleteWalletPaymentResponse>(
      guard, "complete_wallet_payment", features,
      [](Features f, const json::Value& params) -> FindOut<CompleteWalletPaymentResponse> {
        auto transaction = text_param(params, "transaction");
        if (!transaction) return {};
        return by_transaction(f, *transaction, CompleteWalletPaymentResponse{"completed"});
      });
  // Searches by transaction just as complete_wallet_payment does, but has its own kind and answer
  // type, so that the revived result has the shape this command returns.
  revive<StatusResponse>(guard, "execute_purchase", features,
                         [](Features f, const json::Value& params) -> FindOut<StatusResponse> {
                           auto transaction = text_param(params, "transaction");
                           if (!transaction) return {};
                           return by_transaction(f, *transaction, StatusResponse{"completed"});
                         });
  // Uses confirmation_found instead of the plain transaction search, and passes no ready-made
  // answer: the response comes from that search.
  revive<ConfirmStorePaymentResponse>(
      guard, "confirm_store_payment", features,
      [](Features f, const json::Value& params) -> FindOut<ConfirmStorePaymentResponse> {
        auto transaction = text_param(params, "transaction");
        if (!transaction) return {};
        return confirmation_found(f, *transaction);
      });
  // The saved parameters are a whole balance record here, not a transaction: the balance from
  // before the deposit, against which deposit_credited looks for the credit.
  revive<ConfirmDepositResponse>(guard, "confirm_wallet_deposit", features,
                                 [](Features f, const json::Value& params) -> FindOut<ConfirmDepositResponse> {
                                   auto balance = json::from_value<BalanceResponse>(params);
                                   if (!balance.ok()) return {};
                                   // Held through a shared pointer, so that copies of the search
                                   // work on the same record instead of each having its own.
                                   auto before = std::make_shared<BalanceBefore>();
                                   before->balance = std::move(balance).value();
                                   return [f, before]() { return deposit_credited(f, before); };
                                 });
  // Both the tier and the interval are needed to recognise the change; with either missing no
  // search is made. They are copied into the search because params is only a reference that may be
  // gone when it runs.
  revive<PlanCheckout>(guard, "subscribe_plan", features,
                       [](Features f, const json::Value& params) -> FindOut<PlanCheckout> {
                         auto tier = text_param(params, "tier");
                         auto interval = text_param(params, "interval");
                         if (!tier || !interval) return {};
                         return [f, tier = *tier, interval = *interval]() { return plan_changed(f, tier, interval); };
                       });
  // Needs nothing from the saved parameters, since the search asks only about the plan of the
  // current context.
  revive<PlanPaymentRetry>(
      guard, "retry_plan_payment", features,
      [](Features f, const json::Value&) -> FindOut<PlanPaymentRetry> { return [f]() { return plan_paid(f); }; });
}

// Adds the commands to the table passed in; nothing is run here. The command names and argument
// names are what the web interface calls with, so renaming one breaks its callers, and a name that
// is also a revival kind has to change in add_held_revivers as well.
void register_checkout_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<EditionIdBody, EditionPreviewBody, EditionCheckoutBody, ExecutePurchaseBody,
                  ConfirmStorePaymentBody>();
  // Descriptors shared by the rows below: the quoted text is the parameter's name, and the
  // template type says which shared state or argument it stands for.
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<api::InFlightGuard> guard{"in_flight"};
  const SharedState<SigningConsent> consent{"consent"};
  const Arg<std::string> code{"code"};
  const Arg<std::string> transaction{"payment_transaction_id"};

  table.add_async("get_game_pricing", &game_pricing, features, Arg<std::string>{"game_id"});
  // Takes the in-flight guard, as checkout_edition and activate_code do, yet these three have no
  // reviver in add_held_revivers.
  table.add_async("buy_self", &buy_self, features, guard, consent, Arg<BuyBody>{"assets"});
  table.add_async("preview_edition_checkout", &preview_edition, features, Arg<std::string>{"edition_id"},
                  Arg<OptionalText>{"promotion_code"});
  table.add_async("checkout_edition", &checkout_edition, features, guard, consent, Arg<std::string>{"edition_id"},
                  Arg<OptionalBool>{"use_wallet"}, Arg<OptionalText>{"promotion_code"});
  table.add_async("prepare_edition_checkout", &prepare_edition, features, consent, Arg<std::string>{"edition_id"});
  table
      .add_async("confirm_store_payment", &confirm_store_payment, features, guard, consent, transaction,
                 Arg<std::string>{"confirmation_token"})
      .doc(" Validate card issuer country against the priced region, then confirm the PaymentIntent.");
  // Adds its own commands to the same table, so their names must not clash with those here.
  register_held_purchase_commands(table);
  table.add_async("prepare_assets", &prepare_assets, features, consent, Arg<BuyBody>{"assets"});
  table
      .add_async("get_local_public_key", &local_public_key, features, SharedState<account_crypto::AccountKeys>{"keys"},
                 SharedState<account_keys::KeyCommandLine>{"key_line"}, Arg<std::string>{"pin"})
      .doc(" Returns the local device address (used to identify this machine for hardware).");

  table.add_async("preview_activation_code", &preview_activation, features, code);
  // Unlike the preview, this takes the guard and a plain bool, so the caller has to state
  // accept_no_resale either way.
  table.add_async("activate_code", &activate_code, features, guard, code, Arg<bool>{"accept_no_resale"});
  table.add_async("preview_promo_code", &preview_promo, features, code);
  table.add_async("redeem_promo_code", &redeem_promo, features, code);
  table.add_async("get_supported_creator", &get_creator, features);
  table.add_async("set_supported_creator", &set_creator, features, code);
  table.add_async("clear_supported_creator", &clear_creator, features);

  table.add_async("get_wallet_balance", &wallet_balance, features)
      .doc(" GET /wallet/balance — in-app fiat balance (centimes).");
  table.add_async("create_wallet_deposit", &create_deposit, features, Arg<std::int64_t>{"amount"})
      .doc(" POST /wallet/deposit — create Stripe PaymentIntent for top-up.");
  table.add_async("confirm_wallet_deposit", &confirm_deposit, features, guard, Arg<std::string>{"payment_intent_id"})
      .doc(" POST /wallet/deposit/confirm — verify Stripe payment and credit balance.");
  table.add_async("complete_wallet_payment", &complete_wallet_payment, features, guard, consent, transaction)
      .doc(" POST /store/complete-wallet-payment — finalize wallet-only purchase.");
  // payment_provider_id is optional, so a purchase can be executed without naming one.
  table.add_async("execute_purchase", &execute_purchase, features, guard, consent, transaction,
                  Arg<OptionalText>{"payment_provider_id"});

  table.add_async("get_plan", &get_plan, features);
  // The optional arguments may be left out; tier and interval may not, and they are also the two
  // values the reviver of this kind reads back.
  table.add_async("subscribe_plan", &subscribe_plan, features, guard, Arg<std::string>{"tier"},
                  Arg<std::string>{"interval"}, Arg<OptionalText>{"promotion_code"},
                  Arg<OptionalBool>{"immediate_start"});
  table.add_async("preview_plan_change", &preview_plan, features, Arg<std::string>{"tier"},
                  Arg<std::string>{"interval"}, Arg<OptionalText>{"promotion_code"});
  // A different consent from the SigningConsent above: ChangeConsent asks in a native dialog
  // before something paid is given up. Only the cancel and withdraw commands take it.
  const SharedState<ChangeConsent> changes{"changes"};
  table.add_async("cancel_premium_plan", &cancel_plan, features, changes, Arg<OptionalText>{"feedback"},
                  Arg<OptionalText>{"comment"});
  table.add_async("withdraw_premium_plan", &withdraw_plan, features, changes);
  table.add_async("cancel_scheduled_plan_change", &cancel_scheduled_change, features);
  table.add_async("start_payment_method_update", &start_payment_method_update, features);
  table.add_async("confirm_payment_method_update", &confirm_payment_method_update, features,
                  Arg<std::string>{"setup_intent_id"});
  // Guarded because it is a payment; the other commands from here to the end take only the feature
  // context.
  table.add_async("retry_plan_payment", &retry_plan_payment, features, guard);
  table.add_async("get_plan_history", &plan_history, features);
  table.add_async("resume_premium_plan", &resume_plan, features);
}

}  // namespace pq::checkout
