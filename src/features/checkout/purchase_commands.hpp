/*
 * Declares the coroutine commands that take a purchase from a price to its completion. An opening
 * answers with a BuyResponse, and the payment transaction id in it is the kind of value that
 * confirmation and execution take as their argument. Arguments are taken by value, so each
 * coroutine owns its own copies while it is suspended.
 */
#pragma once
// Pricing and opening a purchase (an edition or the cart), preparing it,
// the card payment's confirmation and completion, and the wallet key.
#include <memory>
#include <string>

#include "account_keys/key_command_line.hpp"
#include "checkout/paying.hpp"

namespace pq::checkout::detail {

rt::Task<api::ApiResult<GamePricingResponse>> game_pricing(Features f, std::string game_id);
// Takes neither a Guard nor a Consent, unlike checkout_edition, which takes both for the same
// edition and promotion code.
rt::Task<api::ApiResult<EditionCheckoutPreviewResponse>> preview_edition(Features f, std::string edition_id,
                                                                         OptionalText promotion_code);
rt::Task<api::ApiResult<BuyResponse>> checkout_edition(Features f, Guard guard, Consent consent, std::string edition_id,
                                                       OptionalBool use_wallet, OptionalText promotion_code);
rt::Task<api::ApiResult<BuyResponse>> buy_self(Features f, Guard guard, Consent consent, BuyBody assets);
rt::Task<api::ApiResult<PrepareAssetsResponse>> prepare_assets(Features f, Consent consent, BuyBody assets);
rt::Task<api::ApiResult<PrepareAssetsResponse>> prepare_edition(Features f, Consent consent, std::string edition_id);
// Not a task itself: it builds the callable that a payment can run later to learn what became of
// the transaction.
FindOut<ConfirmStorePaymentResponse> confirmation_found(Features f, std::string transaction);
rt::Task<api::ApiResult<ConfirmStorePaymentResponse>> confirm_store_payment(Features f, Guard guard, Consent consent,
                                                                            std::string payment_transaction_id,
                                                                            std::string confirmation_token);
rt::Task<api::ApiResult<StatusResponse>> execute_purchase(Features f, Guard guard, Consent consent,
                                                          std::string payment_transaction_id,
                                                          OptionalText payment_provider_id);
// Answers with a plain Result instead of an ApiResult. The shared pointer gives the coroutine its
// own share in the key command line.
rt::Task<Result<std::string>> local_public_key(Features f, Keys keys,
                                               std::shared_ptr<account_keys::KeyCommandLine> line, std::string pin);

}  // namespace pq::checkout::detail
